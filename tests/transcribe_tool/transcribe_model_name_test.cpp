// tellwise-transcribe with a size name: fetched from a loopback Hub into the
// cache on first use, then read from the cache with --offline.
#include <gtest/gtest.h>

#include "loopback_hub.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

class TranscribeModelName : public ::testing::Test {
protected:
    void SetUp() override { TELLWISE_REQUIRE_TINY_MODEL(); }

    // Runs the tool with HF_HOME inside tmp_, so runs within one test share a cache, while each
    // test starts with an empty one because gtest builds a new fixture for it. The extra options
    // go in before the audio file.
    ProcessResult transcribe(const std::string& endpoint, std::vector<std::string> extra) const {
        std::vector<std::string> argv = {helper_program("tellwise-transcribe").string(), "--model", "small",
                                         "--compute-type", "float32"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((shared_dir() / "whisper" / "golden" / "wav" / "s01.wav").string());
        std::map<std::string, std::optional<std::string>> env = {{"HF_HOME", (tmp_ / "hf").string()},
                                                                 {"HF_ENDPOINT", endpoint}};
        // Proxy settings inherited from the shell could carry the requests for the loopback
        // endpoint somewhere else.
        for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env[var] = std::nullopt;
        return run_process(argv, env, std::chrono::seconds(120));
    }

    TempDir tmp_;
};

TEST_F(TranscribeModelName, SizeIsDownloadedOnceThenUsedOffline) {
    {
        // The hub lives only in this block. It is gone before the second run, which therefore has
        // nothing but the cache to load from.
        LoopbackHub hub;
        hub.add_repository("Systran/faster-whisper-small", tiny_test_model_dir());
        const ProcessResult first = transcribe(hub.endpoint(), {});
        ASSERT_EQ(first.exit_code, 0) << first.err;
        EXPECT_NE(first.out.find("Hello world."), std::string::npos) << first.out;
        EXPECT_NE(first.err.find("Downloading small: 100%"), std::string::npos) << first.err;
    }
    // The cache names a repository's folder "models--" plus its id with "/" turned into "--", so
    // Systran/faster-whisper-small becomes models--Systran--faster-whisper-small.
    EXPECT_TRUE(fs::is_directory(tmp_ / "hf" / "hub" / "models--Systran--faster-whisper-small" / "snapshots"));

    const ProcessResult again = transcribe(unreachable_endpoint(), {"--offline"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("Hello world."), std::string::npos) << again.out;
    // The text alone would not show where the model came from; the missing progress line shows
    // that nothing was fetched again.
    EXPECT_EQ(again.err.find("Downloading"), std::string::npos) << again.err;
}

TEST_F(TranscribeModelName, OfflineWithoutTheModelFailsClearly) {
    const ProcessResult p = transcribe(unreachable_endpoint(), {"--offline"});
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("cannot load the model"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("local_files_only"), std::string::npos) << p.err;
    // A failed offline run must not leave a snapshots folder behind that looks like a downloaded
    // model.
    EXPECT_FALSE(fs::exists(tmp_ / "hf" / "hub" / "models--Systran--faster-whisper-small" / "snapshots"));
}

}  // namespace
}  // namespace tellwise::test
