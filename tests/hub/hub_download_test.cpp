// Downloads from a loopback Hub into a temporary HF_HOME, checked against the
// cache layout the Hub's Python client writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "hub/hub_cache.h"
#include "hub/hub_client.h"
#include "hub/hub_error.h"
#include "hub/snapshot_download.h"
#include "hub/whisper_model_download.h"
#include "loopback_hub.h"
#include "loopback_proxy.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Runs the model download against a fake Hub and checks what ends up on disk and what was asked
// over the network. The fixture gives each test a temporary home and a LoopbackHub serving the
// tiny model; the test then calls download_whisper_model or snapshot_download and looks at the
// blobs, snapshots and refs folders. Trouble such as cut transfers, changed bytes or a bad file
// name is set on the hub before the call. The hub's request log keeps growing, so tests that look
// at a second call alone clear it first.
constexpr const char* REPO = "Systran/faster-whisper-tiny";
// The files a download must leave in a snapshot. The hub also serves a README.md, which is left
// out here because the download is expected to skip it.
const std::vector<std::string> MODEL_FILES = {"config.json", "model.bin", "preprocessor_config.json", "tokenizer.json",
                                              "vocabulary.json"};

class HubDownloadTest : public ::testing::Test {
protected:
    // The hub must exist before HF_ENDPOINT is set, since its port is known only once it has
    // bound. Proxy variables are cleared here, so a test that wants a proxy has to set one in its
    // own body.
    void SetUp() override {
        TELLWISE_REQUIRE_TINY_MODEL();
        hub_ = std::make_unique<LoopbackHub>();
        hub_->add_repository(REPO, tiny_test_model_dir());
        env_.set("HF_ENDPOINT", hub_->endpoint());
        clear_proxy_variables(env_);
    }

    // The folder name is REPO with "models--" in front and "--" in place of the slash. It is
    // written out by hand, so it has to change together with REPO.
    fs::path repo_folder() const { return tmp_ / "hf" / "hub" / "models--Systran--faster-whisper-tiny"; }
    // Blobs are named by ETag, so the path can be worked out before anything is downloaded. The
    // name of a partial file is this path plus ".incomplete".
    fs::path blob(const std::string& file) const { return repo_folder() / "blobs" / hub_->etag(REPO, file); }
    // Keeps the GETs that ask for file content. HEAD requests and the revision lookup are left
    // out, so a load that just checks for a newer commit still counts as fetching nothing.
    std::vector<HubRequest> content_requests() const {
        std::vector<HubRequest> out;
        for (const auto& r : hub_->requests())
            if (r.method == "GET" && (r.path.rfind("/cdn/", 0) == 0 || r.path.find("/resolve/") != std::string::npos))
                out.push_back(r);
        return out;
    }
    // With retries at 0 the first dropped connection surfaces as an exception, which lets a test
    // look at the state between two attempts. README.md matches none of the patterns.
    SnapshotDownloadOptions whisper_options(int retries) const {
        SnapshotDownloadOptions o;
        o.allow_patterns = {"config.json", "preprocessor_config.json", "model.bin", "tokenizer.json", "vocabulary.*"};
        o.required_files = {"config.json", "model.bin"};
        o.retries = retries;
        return o;
    }

    // Declaration order matters: user_ is built from tmp_.path(), so tmp_ has to come first.
    // Members are destroyed in reverse, so the hub stops before the environment objects and the
    // folder go.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
    std::unique_ptr<LoopbackHub> hub_;
};

TEST_F(HubDownloadTest, FirstDownloadWritesTheHubClientsCacheLayout) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const fs::path folder = download_whisper_model(
        "tiny", {.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }});

    const std::string commit = hub_->commit(REPO);
    EXPECT_EQ(folder, repo_folder() / "snapshots" / commit);
    EXPECT_EQ(read_file(repo_folder() / "refs" / "main"), commit);  // the bare hash, no line break
    for (const auto& file : MODEL_FILES) {
        SCOPED_TRACE(file);
        const fs::path entry = folder / file;
        ASSERT_TRUE(fs::is_symlink(entry));
        // The link target is relative: from snapshots/<commit>, two levels up is the repository
        // folder, which holds blobs.
        EXPECT_EQ(fs::read_symlink(entry), fs::path("../../blobs") / hub_->etag(REPO, file));
        EXPECT_EQ(read_file(entry), read_file(tiny_test_model_dir() / file));
    }
    // LFS files are named by their SHA-256, the others by their git hash.
    EXPECT_EQ(hub_->etag(REPO, "model.bin"), sha256_hex(read_file(tiny_test_model_dir() / "model.bin")));
    // This pair of checks also relies on sizes: model.bin has to reach LFS_THRESHOLD and
    // config.json has to stay below it.
    EXPECT_EQ(hub_->etag(REPO, "config.json"), git_blob_sha1(read_file(tiny_test_model_dir() / "config.json")));
    EXPECT_FALSE(fs::exists(folder / "README.md")) << "files the runtime does not read stay on the Hub";
    EXPECT_FALSE(fs::exists(repo_folder() / ".staging"));
    std::vector<fs::path> blobs;
    for (const auto& e : fs::directory_iterator(repo_folder() / "blobs")) blobs.push_back(e.path().filename());
    // Blobs are named by content, so the count equals the number of files as long as no two of
    // them have the same bytes.
    EXPECT_EQ(blobs.size(), MODEL_FILES.size()) << "no .incomplete file left behind";

    ASSERT_FALSE(progress.empty());
    std::uint64_t total = 0;
    for (const auto& file : MODEL_FILES) total += fs::file_size(tiny_test_model_dir() / file);
    // The last report must have done equal to total, and the total must cover just the wanted
    // files, without README.md.
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    // Pairs compare by their first member first, so this fails if the byte count ever goes
    // backwards; repeated reports are allowed.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.size(), 1100u) << "progress is throttled";
}

TEST_F(HubDownloadTest, SecondLoadComesFromTheCacheOnlineAndOffline) {
    const fs::path first = download_whisper_model("tiny");
    hub_->clear_requests();

    // Online, the revision may be looked up again, but the blobs already on disk must satisfy the
    // request.
    EXPECT_EQ(download_whisper_model("tiny"), first);
    EXPECT_TRUE(content_requests().empty()) << "nothing fetched twice";

    // From here on a request can't be answered. The first call is told to stay local, the second
    // has to find out by failing to connect.
    env_.set("HF_ENDPOINT", unreachable_endpoint());
    EXPECT_EQ(download_whisper_model("tiny", {.local_files_only = true, .progress = {}}), first);
    EXPECT_EQ(download_whisper_model("tiny"), first) << "an unreachable Hub falls back to the cache";
}

TEST_F(HubDownloadTest, LocalOnlyWithoutTheModelSaysLocalFilesOnly) {
    try {
        download_whisper_model("tiny", {.local_files_only = true, .progress = {}});
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::NOT_CACHED);
        EXPECT_NE(std::string(e.what()).find("local_files_only"), std::string::npos) << e.what();
    }
    // The whole log is checked, not just content requests, so a HEAD or a revision lookup would
    // fail this too.
    EXPECT_TRUE(hub_->requests().empty()) << "local-only never asks the Hub";
}

TEST_F(HubDownloadTest, InterruptedDownloadResumesFromThePartialFile) {
    const std::uint64_t cut = 3'000'000;
    // One cut and no retries: the first call fails with exactly 3,000,000 bytes received, and the
    // second call meets a hub that sends everything.
    hub_->cut_transfers("model.bin", cut, 1);
    EXPECT_THROW(snapshot_download(REPO, whisper_options(/*retries=*/0)), HubError);

    fs::path partial = blob("model.bin");
    partial += ".incomplete";
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_EQ(fs::file_size(partial), cut);
    EXPECT_FALSE(HubCache::from_environment().has_snapshot(REPO)) << "a partial download must not count";
    // refs/main maps the branch to a commit. Were it written before the files are complete, a
    // later offline load could resolve "main" to an unfinished snapshot.
    EXPECT_FALSE(fs::exists(repo_folder() / "refs" / "main"));

    // Without this, the search below would find the GET of the first call, which carried no range.
    hub_->clear_requests();
    const fs::path folder = snapshot_download(REPO, whisper_options(0));
    EXPECT_EQ(read_file(folder / "model.bin"), read_file(tiny_test_model_dir() / "model.bin"));
    const auto requests = content_requests();
    const auto resumed = std::find_if(requests.begin(), requests.end(),
                                      [](const HubRequest& r) { return r.path.rfind("/cdn/", 0) == 0; });
    ASSERT_NE(resumed, requests.end());
    // Offsets count from zero, so with bytes 0 to 2,999,999 on disk the first missing one is
    // 3,000,000. The 206 shows that the hub sent a part and not the whole file again.
    EXPECT_EQ(resumed->range, "bytes=3000000-");
    EXPECT_EQ(resumed->status, 206);
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(HubDownloadTest, DroppedConnectionIsRetriedWithinOneCall) {
    hub_->cut_transfers("model.bin", 1'000'000, 2);
    const fs::path folder = snapshot_download(REPO, whisper_options(3));
    EXPECT_EQ(read_file(folder / "model.bin"), read_file(tiny_test_model_dir() / "model.bin"));
    std::vector<std::string> ranges;
    for (const auto& r : content_requests())
        if (r.path.rfind("/cdn/" + hub_->etag(REPO, "model.bin"), 0) == 0) ranges.push_back(r.range);
    // The first GET has no range and stops at 1,000,000. The second starts exactly at the cut and
    // gets no bytes before it is dropped too, so the third asks for the same range and completes.
    // Two cuts fit within the three retries.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000000-", "bytes=1000000-"}));
}

TEST_F(HubDownloadTest, DownloadThatNeverCompletesDoesNotCountAsPresent) {
    // A count of -1 is never used up. Retries that resume at 2,000,000 gain nothing, so the call
    // has to give up with an error.
    hub_->cut_transfers("model.bin", 2'000'000, -1);
    try {
        download_whisper_model("tiny");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::NETWORK) << e.what();
    }
    const HubCache cache = HubCache::from_environment();
    EXPECT_FALSE(cache.has_snapshot(REPO));
    EXPECT_FALSE(cache.find_snapshot(REPO, "main"));
    EXPECT_THROW(download_whisper_model("tiny", {.local_files_only = true, .progress = {}}), HubError);
    // The blob is in place under its final name although no snapshot counts as present, so the
    // next attempt need not fetch it again.
    EXPECT_TRUE(fs::exists(blob("config.json"))) << "finished files are kept for the next attempt";
}

TEST_F(HubDownloadTest, DamagedTransferIsRejectedAndNotKept) {
    // The size and the announced ETag stay as they were, so comparing lengths can't reveal the
    // change; hashing the received bytes does.
    hub_->tamper(REPO, "model.bin");
    try {
        download_whisper_model("tiny");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::INTEGRITY) << e.what();
    }
    EXPECT_FALSE(fs::exists(blob("model.bin")));
    fs::path partial = blob("model.bin");
    partial += ".incomplete";
    // Resuming from a kept partial would build on the wrong byte and fail the hash check again on
    // later attempts.
    EXPECT_FALSE(fs::exists(partial)) << "damaged bytes are not resumed";
    EXPECT_FALSE(HubCache::from_environment().has_snapshot(REPO));
}

TEST_F(HubDownloadTest, ProxyFromTheEnvironmentCarriesTheRequests) {
    LoopbackProxy proxy;
    env_.set("http_proxy", proxy.url());
    const fs::path folder = download_whisper_model("tiny");
    EXPECT_EQ(read_file(folder / "model.bin"), read_file(tiny_test_model_dir() / "model.bin"));

    const auto lines = proxy.request_lines();
    // A client talking to a proxy puts the full URL in the request line, so finding this form in
    // the log shows that the request went through the proxy. The checks below do the same for the
    // HEAD on resolve and the GET on the CDN path.
    const std::string api =
        "GET " + hub_->endpoint() + "/api/models/Systran/faster-whisper-tiny/revision/main HTTP/1.1";
    EXPECT_NE(std::find(lines.begin(), lines.end(), api), lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("HEAD " + hub_->endpoint() + "/Systran/faster-whisper-tiny/resolve/", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("GET " + hub_->endpoint() + "/cdn/", 0) == 0;
    }));
    // http_proxy is still set here, so the reachability check has to work with a proxy configured.
    EXPECT_TRUE(is_hub_reachable(hub_->endpoint(), std::chrono::seconds(5)));
}

TEST_F(HubDownloadTest, CacheWrittenByAnotherToolIsUsedAsItIs) {
    // The layout the Hub's Python client leaves, built by hand.
    const std::string commit = hub_->commit(REPO);
    const fs::path snapshot = repo_folder() / "snapshots" / commit;
    fs::create_directories(snapshot);
    for (const auto& file : MODEL_FILES) {
        // Only the snapshot folder is created above; the blobs and refs folders come from
        // write_file.
        write_file(blob(file), read_file(tiny_test_model_dir() / file));
        fs::create_symlink(fs::path("../../blobs") / hub_->etag(REPO, file), snapshot / file);
    }
    write_file(repo_folder() / "refs" / "main", commit);
    env_.set("HF_ENDPOINT", unreachable_endpoint());
    // No request can succeed here, so the result depends entirely on the layout on disk.
    EXPECT_EQ(download_whisper_model("tiny", {.local_files_only = true, .progress = {}}), snapshot);
}

TEST_F(HubDownloadTest, HalfFinishedSnapshotOfAnotherToolIsCompletedInPlace) {
    const std::string commit = hub_->commit(REPO);
    const fs::path snapshot = repo_folder() / "snapshots" / commit;
    fs::create_directories(snapshot);
    write_file(blob("config.json"), read_file(tiny_test_model_dir() / "config.json"));
    fs::create_symlink(fs::path("../../blobs") / hub_->etag(REPO, "config.json"), snapshot / "config.json");
    // With refs/main present, the branch resolves to a snapshot folder that exists. What makes it
    // unusable is the missing model.bin alone.
    write_file(repo_folder() / "refs" / "main", commit);

    EXPECT_THROW(download_whisper_model("tiny", {.local_files_only = true, .progress = {}}), HubError)
        << "a snapshot without model.bin is not a usable model";
    EXPECT_EQ(download_whisper_model("tiny"), snapshot);
    // is_regular_file follows symlinks, so a link whose blob is missing fails here.
    for (const auto& file : MODEL_FILES) EXPECT_TRUE(fs::is_regular_file(snapshot / file)) << file;
}

TEST_F(HubDownloadTest, UnsafeFileNamesFromTheServerAreRefused) {
    // The name begins like a vocabulary file, so a pattern such as "vocabulary.*" lets it through.
    // From snapshots/<commit>, the first ".." cancels "vocabulary.x" and the other three climb to
    // snapshots, the repository folder and hub, which would put the file at hub/escaped.
    hub_->add_file(REPO, "vocabulary.x/../../../../escaped", "gotcha");
    try {
        download_whisper_model("tiny");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::BAD_RESPONSE) << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp_ / "hf" / "escaped"));
    EXPECT_FALSE(fs::exists(tmp_ / "hf" / "hub" / "escaped"));
    EXPECT_FALSE(HubCache::from_environment().has_snapshot(REPO));
}

// The working directory is changed so that a relative "tiny" names a real folder. The bare name
// still means the Hub model and fails with an empty cache, while "./tiny" is returned as given,
// even though that folder is empty.
TEST_F(HubDownloadTest, SizeNameMeansTheHubModelEvenBesideAFolderOfThatName) {
    fs::create_directories(tmp_ / "work" / "tiny");
    const fs::path previous = fs::current_path();
    fs::current_path(tmp_ / "work");
    EXPECT_THROW(download_whisper_model("tiny", {.local_files_only = true, .progress = {}}), HubError);
    EXPECT_EQ(download_whisper_model("./tiny"), fs::path("./tiny"));
    // The working directory belongs to the whole process, so later tests would inherit it. The
    // checks above use EXPECT, which carries on after a failure and reaches this line.
    fs::current_path(previous);
}

TEST_F(HubDownloadTest, UnknownSizesAndRepositoriesAreReportedByName) {
    try {
        download_whisper_model("large");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_NE(std::string(e.what()).find("tiny, base, small, medium, large-v3"), std::string::npos) << e.what();
    }
    try {
        // The slash makes this a repository id instead of a size. The hub answers 401 for it, so
        // NOT_FOUND has to come from the X-Error-Code header and not from the status.
        download_whisper_model("Systran/faster-whisper-huge");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::NOT_FOUND) << e.what();
    }
}

}  // namespace
}  // namespace tellwise::test
