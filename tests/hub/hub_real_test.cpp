// Our Hub client against the real Hub protocol (the machine's Hub cache at
// huggingface.co, or HF_ENDPOINT), checked against the Hub's own Python
// client both ways: what we download it finds with local_files_only, and
// what it downloads we use without a request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "audio/audio_buffer_backup.h"
#include "audio/chunked_recorder.h"
#include "config/tellwise_settings.h"
#include "engine/tellwise_engine.h"
#include "engine/whisper_model_provision.h"
#include "hub/hub_cache.h"
#include "hub/hub_client.h"
#include "hub/hub_error.h"
#include "hub/whisper_model_download.h"
#include "loopback_hub.h"
#include "stt/model_store.h"
#include "stt/whisper_stt.h"
#include "support/test_support.h"
#include "transcribe_tool/audio_file.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// The first repository is fetched by its full name. The second is the one that the size name
// "tiny" must lead to.
constexpr const char* TRANSFORMERS_REPO = "openai/whisper-tiny";
constexpr const char* SIZE_REPO = "Systran/faster-whisper-tiny";
// What the runtime reads of a transformers checkpoint; the repository also
// holds a README, normalizer.json, special_tokens_map.json and
// tokenizer_config.json.
const std::set<std::string> TRANSFORMERS_FILES = {
    "config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json", "vocab.json",
    "merges.txt",  "added_tokens.json",      "model.safetensors"};

fs::path cache_check_script() {
    return fs::path(TELLWISE_HUB_TEST_DIR) / "hf_cache_check.py";
}

// Paths relative to the folder, with forward slashes, so they compare directly with the names in a
// repository. Links to files are listed like files, which matters in a snapshot folder made of
// links.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) out.insert(e.path().lexically_relative(folder).generic_string());
    return out;
}

// Gives each test its own empty cache in a temporary folder and skips it when the Hub cannot be
// reached, so a machine without network reports no failures.
class RealHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing may need a token or an offline switch from the caller's
        // environment; the machine's other HF_* variables stay as they are.
        env_.set("HF_TOKEN", std::nullopt);
        env_.set("HUGGING_FACE_HUB_TOKEN", std::nullopt);
        env_.set("HF_HUB_OFFLINE", std::nullopt);
        if (!is_hub_reachable(hub_endpoint(), std::chrono::seconds(20)))
            GTEST_SKIP() << "the Hub at " << hub_endpoint() << " cannot be reached";
    }

    // Why this Hub does not serve the repository (403/404), when it does not.
    static std::optional<std::string> not_served(const std::string& repo_id) {
        // Asks for the revision and turns a refusal or an unknown repository into a reason to
        // skip. Other errors are thrown on, so that a fault in the client fails the test instead
        // of hiding as a skip.
        try {
            HubClient().revision_info(repo_id, "main");
            return std::nullopt;
        } catch (const HubError& e) {
            if (e.http_status() == 403 || e.http_status() == 404 || e.kind() == HubError::Kind::NOT_FOUND)
                return repo_id + " is not served by the Hub at " + hub_endpoint() + ": " + e.what();
            throw;
        }
    }

    // The Python client under the test's HF_HOME, with the environment
    // otherwise inherited (so the machine's HF_* variables reach it).
    nlohmann::json python(const std::vector<std::string>& args) {
        // Runs the check script with the given arguments and returns the JSON it prints.
        std::vector<std::string> argv = {test_python().string(), cache_check_script().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // HF_HOME must name the folder that repo_folder() looks in, or the two clients would work
        // on different caches.
        const ProcessResult p = run_process(argv, {{"HF_HOME", (tmp_ / "hf").string()}}, std::chrono::seconds(300));
        EXPECT_EQ(p.exit_code, 0) << p.err;
        // The result is then a null value. Callers check is_null() with an ASSERT before they
        // index it, since a function that returns a value cannot use ASSERT itself.
        if (p.exit_code != 0) return {};
        return nlohmann::json::parse(p.out);
    }

    fs::path repo_folder(const std::string& repo_id) const {
        return tmp_ / "hf" / "hub" / HubCache::repo_folder_name(repo_id);
    }

    // Declared first, so the folder exists before user_ is built on it and outlives the other
    // members.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
};

TEST_F(RealHubTest, TransformersCheckpointIsFetchedWithProgressIntoTheCacheThePythonClientReads) {
    TELLWISE_REQUIRE_TEST_PYTHON();
    if (const auto why = not_served(TRANSFORMERS_REPO)) GTEST_SKIP() << *why;

    // Holds the bytes done and the total of each report, in the order they came.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const fs::path folder = download_whisper_model(
        TRANSFORMERS_REPO,
        {.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }});

    // An exact comparison: a missing file fails it, and so does an extra one such as the README.
    EXPECT_EQ(files_in(folder), TRANSFORMERS_FILES) << "only what the runtime reads";
    EXPECT_EQ(complete_whisper_model_format(folder), WhisperModelFormat::TRANSFORMERS);
    // file_size() follows the links to the blobs, so this is the sum of the real contents and must
    // equal the total that the progress reported.
    std::uint64_t total = 0;
    for (const auto& f : TRANSFORMERS_FILES) total += fs::file_size(folder / f);
    EXPECT_GT(total, 100'000'000u);

    // Progress during the transfer: the total known from the start, growing
    // byte counts, many steps before the end.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [&](const auto& p) { return p.second == total; }));
    // Pairs compare by their first value and then by the second. As the total is constant, this
    // means that the byte count never falls.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back().first, total);
    // Leaves out reports at zero and at the end. Eight files reported one by one would give no
    // more than a handful, far below the hundred asked for.
    const auto partway =
        std::count_if(progress.begin(), progress.end(), [&](const auto& p) { return p.first > 0 && p.first < total; });
    EXPECT_GT(partway, 100) << "reported while the bytes arrive, not only per file";

    // The real layout: refs/main, snapshots/<commit>/<file> -> ../../blobs/<etag>.
    const std::string commit = read_file(repo_folder(TRANSFORMERS_REPO) / "refs" / "main");
    EXPECT_TRUE(is_commit_hash(commit)) << commit;
    // The returned folder must be the snapshot of the commit that refs/main names.
    EXPECT_EQ(folder, repo_folder(TRANSFORMERS_REPO) / "snapshots" / commit);
    for (const auto& f : TRANSFORMERS_FILES) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::is_symlink(folder / f));
        // Reads the link without resolving it, because the stored target itself must be relative:
        // two levels up from snapshots/<commit> is the repository folder, where blobs lies.
        const fs::path target = fs::read_symlink(folder / f);
        EXPECT_EQ(target.parent_path(), fs::path("../../blobs"));
    }

    // The arguments are the command, the repository and then the file names. The lambda is called
    // on the spot to build that list within the expression.
    const nlohmann::json found = python([&] {
        std::vector<std::string> args = {"read", TRANSFORMERS_REPO};
        args.insert(args.end(), TRANSFORMERS_FILES.begin(), TRANSFORMERS_FILES.end());
        return args;
    }());
    ASSERT_FALSE(found.is_null());
    EXPECT_EQ(fs::path(found["snapshot"].get<std::string>()), folder);
    for (const auto& f : TRANSFORMERS_FILES) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(found["found"].contains(f));
        // The Python client must arrive at the same path in the snapshot, not just at a file of
        // the same content.
        EXPECT_EQ(fs::path(found["found"][f]["path"].get<std::string>()), folder / f);
        EXPECT_EQ(found["found"][f]["size"].get<std::uint64_t>(), fs::file_size(folder / f));
    }
    EXPECT_TRUE(found["warnings"].empty()) << found["warnings"].dump();
    // Checked with ASSERT, because the lines below index the first repository.
    ASSERT_EQ(found["repos"].size(), 1u) << found["repos"].dump();
    const auto& revision = found["repos"][0]["revisions"][0];
    EXPECT_EQ(found["repos"][0]["repo_id"], TRANSFORMERS_REPO);
    EXPECT_EQ(revision["commit"], commit);
    EXPECT_EQ(revision["refs"], nlohmann::json::array({"main"}));
    EXPECT_EQ(revision["files"].get<std::set<std::string>>(), TRANSFORMERS_FILES);
}

TEST_F(RealHubTest, CacheFilledByThePythonClientIsUsedWithoutARequest) {
    TELLWISE_REQUIRE_TEST_PYTHON();
    if (const auto why = not_served(TRANSFORMERS_REPO)) GTEST_SKIP() << *why;
    // Has to run before HF_ENDPOINT is changed, since the Python process inherits the environment
    // and needs the real Hub.
    const nlohmann::json filled = python({"fill", TRANSFORMERS_REPO});
    ASSERT_FALSE(filled.is_null());
    const fs::path snapshot = filled["snapshot"].get<std::string>();

    // From here every request would reach a Hub that counts them and knows
    // no repository at all.
    LoopbackHub counting;
    env_.set("HF_ENDPOINT", counting.endpoint());
    // A proxy set on the machine could otherwise take the requests, and the counting Hub would
    // miss them.
    clear_proxy_variables(env_);

    EXPECT_TRUE(is_whisper_model_downloaded(TRANSFORMERS_REPO));
    // The result must be the very snapshot folder that the Python client reported.
    EXPECT_EQ(download_whisper_model(TRANSFORMERS_REPO, {.local_files_only = true, .progress = {}}), snapshot);
    std::vector<std::string> statuses;
    provide_whisper_model(TRANSFORMERS_REPO, [&](const std::string& s) { statuses.push_back(s); });
    // A status would mean that a download was announced. front() is evaluated only when the check
    // fails, so it is not called on an empty list; the same holds for the requests below.
    EXPECT_TRUE(statuses.empty()) << statuses.front();
    const auto listed = get_cached_hub_models();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].repo_id, TRANSFORMERS_REPO);
    EXPECT_EQ(listed[0].format, WhisperModelFormat::TRANSFORMERS);
    EXPECT_EQ(listed[0].folder, snapshot);
    EXPECT_TRUE(counting.requests().empty()) << counting.requests().front().path;

    // Not local-only, with the Hub out of reach: the cache serves.
    env_.set("HF_ENDPOINT", unreachable_endpoint());
    // Local-only is off here, so the client may try the network, but a failed connection must not
    // stop it from returning the cached snapshot.
    EXPECT_EQ(download_whisper_model(TRANSFORMERS_REPO), snapshot);
}

// Lower case, words only.
std::string words(const std::string& text) {
    // Brings a transcript into a form that does not depend on punctuation or case: "Ask not, what"
    // becomes "ask not what". A run of other characters gives one blank, and none is kept at
    // either end. An apostrophe splits a word as well, so "don't" becomes "don t".
    std::string out;
    // unsigned char, because std::isalnum is undefined for negative values, which bytes above 127
    // can have as plain char.
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST_F(RealHubTest, EngineLoadsTheRepositoryTheSettingsNameWithVisibleProgress) {
    const fs::path speech = shared_dir() / "audio" / "jfk.flac";
    if (!fs::exists(speech)) GTEST_SKIP() << "fixture missing: " << speech.string();
    if (const auto why = not_served(TRANSFORMERS_REPO)) GTEST_SKIP() << *why;

    TellwiseSettings settings;
    settings.whisper_model = TRANSFORMERS_REPO;
    settings.whisper_language = "en";
    ChunkedRecorder recorder(user_.data_dir() / "sessions");
    AudioBufferBackup backup(user_.data_dir() / "recovery");
    // Guards statuses, which the callback fills and the test reads. Both are declared outside the
    // block below, so they outlive the engine that holds the callback.
    std::mutex mutex;
    std::vector<std::string> statuses;
    {
        TellwiseEngine engine(settings, recorder, backup);
        // Set before init_components(), which fetches and loads the model; a callback set later
        // would miss the messages of the download.
        engine.set_status_callback([&](const std::string& s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        });
        engine.init_components();
        ASSERT_TRUE(engine.whisper());
        EXPECT_TRUE(engine.whisper()->is_loaded());
        // The model goes by the name given in the settings, not by its folder in the cache.
        EXPECT_EQ(engine.whisper()->model_info().model_size, TRANSFORMERS_REPO);
        const std::string text = engine.whisper()->transcribe(AudioFile::read_16k_mono(speech)).text;
        // Looks for one well-known phrase instead of comparing the whole transcript, so small
        // differences elsewhere do not matter.
        EXPECT_NE(words(text).find("ask not what your country can do for you"), std::string::npos) << text;
    }
    std::lock_guard lock(mutex);
    // Matches part of a message, as the size that follows the percentage is not fixed.
    const auto has = [&](const std::string& part) {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const std::string& s) { return s.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("Downloading speech model 'openai/whisper-tiny': 50% of")) << statuses.size();
    EXPECT_TRUE(has("Speech model 'openai/whisper-tiny' downloaded - loading it..."));
    EXPECT_TRUE(is_whisper_model_downloaded(TRANSFORMERS_REPO));
}

TEST_F(RealHubTest, SizeNameFetchesSystransConversionWhereItIsServed) {
    // Not served by every Hub cache: then skipped, naming it.
    if (const auto why = not_served(SIZE_REPO)) GTEST_SKIP() << *why;
    // Keeps the total of the last report; the bytes done do not matter here.
    std::uint64_t last_total = 0;
    const fs::path folder =
        download_whisper_model("tiny", {.progress = [&](std::uint64_t, std::uint64_t total) { last_total = total; }});
    // The folder is snapshots/<commit>, so two levels up is the repository folder. It must be the
    // one that belongs to the size name.
    EXPECT_EQ(folder.parent_path().parent_path(), repo_folder(SIZE_REPO));
    EXPECT_EQ(complete_whisper_model_format(folder), WhisperModelFormat::CTRANSLATE2);
    EXPECT_GT(last_total, 0u);
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    // The size name must lead to the same repository when asking about the cache as it did for the
    // download.
    EXPECT_TRUE(is_whisper_model_downloaded("tiny"));
}

}  // namespace
}  // namespace tellwise::test
