// The download job's progress sequences, messages and results, against real
// shipped folders, a loopback Hub and an unreachable one.
#include <gtest/gtest.h>

#include <functional>

#include "core/log_capture.h"
#include "hub/hub_cache.h"
#include "loopback_hub.h"
#include "stt/model_download_job.h"
#include "stt/model_store.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

struct Step {
    int percent;
    std::string message;
    bool operator==(const Step&) const = default;
};
// GoogleTest finds this by its name and the type's namespace, so a wrong number of steps prints
// the whole sequence in readable form.
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.percent << " \"" << s.message << "\"";
}

// What a row's `prepare` may change before the job is built. The pointers refer to members of the
// running fixture and own nothing.
struct World {
    fs::path internal;
    LoopbackHub* hub;
    ScopedEnv* env;
};

// One run of the job: what to set up, the steps expected in order, and the single result.
// `prepare` may be null when the fixture's own setup is enough. `success` and `present_after` are
// independent: a run can succeed and leave the model not counted as downloaded.
struct JobCase {
    const char* name;
    const char* model;
    std::function<void(World&)> prepare;
    std::vector<Step> steps;  // an empty message: checked by `check_last`
    bool success;
    std::string result;
    bool present_after;
};
TELLWISE_PRINT_ROW_BY_NAME(JobCase)

const std::string OFFLINE_RESULT =
    "No internet connection. Cannot download model.\nOnly bundled models (tiny, base) are available offline.";

// Replaces the loopback address that SetUp put in HF_ENDPOINT, so it has to run after SetUp and
// before the job does.
void offline(World& w) {
    w.env->set("HF_ENDPOINT", unreachable_endpoint());
}

// Each test gets its own temporary folder, user environment and loopback Hub, so no download or
// shipped folder carries over from one row to the next.
class ModelDownloadJobTest : public ::testing::TestWithParam<JobCase> {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_TINY_MODEL();
        // The Hub serves the tiny test model under the name of the small one: the job downloads
        // and loads real files without the size of a real small model.
        hub_.add_repository("Systran/faster-whisper-small", tiny_test_model_dir());
        env_.set("HF_ENDPOINT", hub_.endpoint());
        env_.set("TELLWISE_INTERNAL", (tmp_ / "internal").string());
        // A proxy set on the machine could otherwise catch the requests meant for the loopback
        // Hub.
        clear_proxy_variables(env_);
    }

    // The order matters: user_ is built from tmp_'s path, so tmp_ must be declared first. Members
    // are destroyed in reverse, so the folder also outlives user_.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
    LoopbackHub hub_;
    ScopedLogCapture log_;
};

// Runs one row: prepare the world, record what the callbacks deliver, then compare steps, result
// and presence with the table.
TEST_P(ModelDownloadJobTest, ReportsTheStepsAndTheResult) {
    const JobCase& c = GetParam();
    World world{tmp_ / "internal", &hub_, &env_};
    if (c.prepare) c.prepare(world);

    std::vector<Step> steps;
    // A list and not a single value, so that a second call of the finished callback would show up.
    std::vector<std::pair<bool, std::string>> results;
    // Both start at zero, so the check for a positive total also fails if the bytes callback is
    // never called.
    std::uint64_t bytes_done = 0, bytes_total = 0;
    ModelDownloadJob job(c.model);
    job.set_progress_callback([&](int p, const std::string& m) { steps.push_back({p, m}); });
    job.set_finished_callback([&](bool ok, const std::string& m) { results.emplace_back(ok, m); });
    job.set_bytes_callback([&](std::uint64_t done, std::uint64_t total) {
        bytes_done = done;
        bytes_total = total;
    });
    // The recorded lists are read as soon as this returns, without waiting, so the job must have
    // delivered its callbacks by then.
    job.run();

    // Has to be an ASSERT: the loop below indexes both lists with the same i.
    ASSERT_EQ(steps.size(), c.steps.size()) << ::testing::PrintToString(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].percent, c.steps[i].percent) << i;
        // An empty expected message leaves the text open and still fixes the percentage. The table
        // uses it for the 80% warning, whose wording WarningShowsTheStartOfTheError looks at.
        if (!c.steps[i].message.empty()) {
            EXPECT_EQ(steps[i].message, c.steps[i].message) << i;
        }
    }
    ASSERT_EQ(results.size(), 1u) << "finished exactly once";
    EXPECT_EQ(results[0], std::make_pair(c.success, c.result));
    // Asked after the run, through the store and not the job. The shipped small model loads and
    // yet is not present, because shipped folders count there only for tiny and base.
    EXPECT_EQ(is_whisper_model_downloaded(c.model), c.present_after);
    // These checks hang on the row's name: rename the row and they no longer run. The last byte
    // report must reach the total, not just come near it.
    if (std::string(c.name) == "download") {
        EXPECT_GT(bytes_total, 0u);
        EXPECT_EQ(bytes_done, bytes_total);
        EXPECT_TRUE(log_->contains("Model not bundled, will download: small"));
    }
}

// The second step tells the source: 30 for a model found on disk, 20 for a download, 0 when there
// is no connection. After 40, a model that loads gives 90 and 100. One that does not load ends at
// 80, and the job still reports success, since the model is loaded again on first use. Only the
// offline row expects failure.
INSTANTIATE_TEST_SUITE_P(Runs, ModelDownloadJobTest,
                         ::testing::Values(JobCase{"shipped_copy",
                                                   "small",
                                                   [](World& w) { lay_out_shipped_model(w.internal, "small"); },
                                                   {{10, "Checking for bundled model..."},
                                                    {30, "Found bundled small model!"},
                                                    {40, "Loading AI model..."},
                                                    {90, "Model loaded successfully!"},
                                                    {100, "Ready!"}},
                                                   true,
                                                   "Model 'small' ready!",
                                                   false},
                                           JobCase{"download",
                                                   "small",
                                                   nullptr,
                                                   {{10, "Checking for bundled model..."},
                                                    {20, "Downloading small model from HuggingFace..."},
                                                    {40, "Downloading small... (please wait)"},
                                                    {90, "Model loaded successfully!"},
                                                    {100, "Ready!"}},
                                                   true,
                                                   "Model 'small' ready!",
                                                   true},
                                           JobCase{
                                               "offline",
                                               "small",
                                               offline,
                                               {{10, "Checking for bundled model..."}, {0, "No internet connection"}},
                                               false,
                                               OFFLINE_RESULT,
                                               false},
                                           JobCase{"damaged_shipped_folder",
                                                   "tiny",
                                                   [](World& w) {
                                                       // The folder stays in place and only its weights are
                                                       // cut to 1000 bytes, so the job still finds it at 30
                                                       // and fails in loading, at 80. The model counts as
                                                       // present afterwards too, as the folder is still
                                                       // there.
                                                       const fs::path folder =
                                                           lay_out_shipped_model(w.internal, "tiny");
                                                       fs::resize_file(folder / "model.bin", 1000);
                                                   },
                                                   {{10, "Checking for bundled model..."},
                                                    {30, "Found bundled tiny model!"},
                                                    {40, "Loading AI model..."},
                                                    {80, ""}},
                                                   true,
                                                   "Setup complete (model loads on first use)",
                                                   true},
                                           JobCase{"repository_id",
                                                   "acme/whisper-ct2",
                                                   [](World& w) {
                                                       // Added to the Hub under the same id the job is
                                                       // given; the fixture itself offers just the small
                                                       // model.
                                                       w.hub->add_repository("acme/whisper-ct2",
                                                                             tiny_test_model_dir());
                                                   },
                                                   {{10, "Checking for bundled model..."},
                                                    {20, "Downloading acme/whisper-ct2 model from HuggingFace..."},
                                                    {40, "Downloading acme/whisper-ct2... (please wait)"},
                                                    {90, "Model loaded successfully!"},
                                                    {100, "Ready!"}},
                                                   true,
                                                   "Model 'acme/whisper-ct2' ready!",
                                                   true},
                                           JobCase{"download_cut_off",
                                                   "small",
                                                   [](World& w) { w.hub->cut_transfers("model.bin", 500'000, -1); },
                                                   {{10, "Checking for bundled model..."},
                                                    {20, "Downloading small model from HuggingFace..."},
                                                    {40, "Downloading small... (please wait)"},
                                                    {80, ""}},
                                                   true,
                                                   "Setup complete (model loads on first use)",
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The damaged tiny model again, this time for the wording of the warning that the table leaves
// open.
TEST_F(ModelDownloadJobTest, WarningShowsTheStartOfTheError) {
    lay_out_shipped_model(tmp_ / "internal", "tiny");
    fs::resize_file(tmp_ / "internal" / "models" / "faster-whisper-tiny" / "model.bin", 1000);
    std::vector<Step> steps;
    ModelDownloadJob job("tiny");
    job.set_progress_callback([&](int p, const std::string& m) { steps.push_back({p, m}); });
    job.run();
    // The warning must be the last step: neither 90 nor 100 may follow a failed load.
    ASSERT_EQ(steps.back().percent, 80);
    const std::string& message = steps.back().message;
    ASSERT_TRUE(message.rfind("Warning: ", 0) == 0) << message;
    ASSERT_TRUE(message.size() > 3 && message.substr(message.size() - 3) == "...") << message;
    // Cuts off the 9 characters of "Warning: " in front and the 3 dots behind, 12 together. A
    // message of 62 bytes leaves 50.
    const std::string error = message.substr(9, message.size() - 12);
    // size() counts bytes, so at most 50 here also means at most 50 characters.
    EXPECT_LE(error.size(), 50u);
    EXPECT_TRUE(log_->contains("Model load failed: " + error)) << "the log has the whole error";
}

// A folder path takes the same steps as a shipped copy, 10, 30, 40, 90, 100, with no 20 for a
// download.
TEST_F(ModelDownloadJobTest, ChosenFolderIsLoadedWithoutTheNetwork) {
    // With no Hub to reach, a step that needed the network could not succeed, so getting to 100
    // shows that none did.
    env_.set("HF_ENDPOINT", unreachable_endpoint());
    const std::string folder = tiny_test_model_dir().string();
    std::vector<Step> steps;
    std::vector<std::pair<bool, std::string>> results;
    ModelDownloadJob job(folder);
    job.set_progress_callback([&](int p, const std::string& m) { steps.push_back({p, m}); });
    job.set_finished_callback([&](bool ok, const std::string& m) { results.emplace_back(ok, m); });
    job.run();
    const std::vector<int> percents = [&] {
        std::vector<int> out;
        for (const auto& step : steps) out.push_back(step.percent);
        return out;
    }();
    EXPECT_EQ(percents, (std::vector<int>{10, 30, 40, 90, 100}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(true, "Model '" + folder + "' ready!"));
}

// "large" is neither one of the sizes nor an owner/name id. It must end in one failed result that
// quotes the name.
TEST_F(ModelDownloadJobTest, NameThatIsNoModelFailsNamingIt) {
    std::vector<std::pair<bool, std::string>> results;
    ModelDownloadJob job("large");
    job.set_finished_callback([&](bool ok, const std::string& m) { results.emplace_back(ok, m); });
    job.run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].first);
    // rfind from position 0 can match only at the start, so this is a prefix check; whatever
    // follows the name is left open.
    EXPECT_EQ(results[0].second.rfind("Error: Invalid model size 'large'", 0), 0u) << results[0].second;
    // The loopback Hub is reachable in this test, so an empty request list means the name was
    // refused before anything was asked of it.
    EXPECT_TRUE(hub_.requests().empty());
}

// The limit counts characters, not bytes: "Grö" is 3 characters in 4 bytes, "日本" 2 in 6. A text
// shorter than the limit comes back whole.
TEST(Utf8Prefix, CutsBetweenCharacters) {
    EXPECT_EQ(utf8_prefix("abc", 50), "abc");
    EXPECT_EQ(utf8_prefix("Größe", 3), "Grö");
    EXPECT_EQ(utf8_prefix("日本語テキスト", 2), "日本");
    EXPECT_EQ(utf8_prefix("", 5), "");
}

}  // namespace
}  // namespace tellwise::test
