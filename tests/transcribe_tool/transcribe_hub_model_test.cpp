// tellwise-transcribe with a Hub repository id on the real Hub: the
// transformers checkpoint openai/whisper-tiny is fetched into the cache, read
// as it is, and used again from the cache without the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "hub/hub_client.h"
#include "loopback_hub.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Both tests look for this id in the messages, and the cache folder name below is the same id with
// its slash written as two hyphens.
constexpr const char* REPO = "openai/whisper-tiny";

// Lower case, words only: the comparison is about the words heard.
std::string words(const std::string& text) {
    // " And so, my" becomes "and so my": the leading space is dropped while the result is empty,
    // and the comma and space after "so" collapse into one. An apostrophe also parts a word, so
    // "don't" gives "don t". The unsigned char matters because isalnum and tolower are undefined
    // for negative values.
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class TranscribeHubModel : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so a machine without the recording or
    // the network reports a skip and not a failure.
    void SetUp() override {
        if (!fs::exists(speech())) GTEST_SKIP() << "fixture missing: " << speech().string();
        if (!is_hub_reachable(hub_endpoint(), std::chrono::seconds(20)))
            GTEST_SKIP() << "the Hub at " << hub_endpoint() << " cannot be reached";
    }
    static fs::path speech() { return shared_dir() / "audio" / "jfk.flac"; }

    // The machine's HF_* variables reach the program; HF_HOME is the test's.
    ProcessResult transcribe(std::vector<std::string> extra,
                             std::map<std::string, std::optional<std::string>> env = {}) const {
        std::vector<std::string> argv = {helper_program("tellwise-transcribe").string(), "--model", REPO};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(speech().string());
        // These three are set after the caller's map is taken, so they win over anything a test
        // passes under the same names.
        env["HF_HOME"] = (tmp_ / "hf").string();
        env["HF_TOKEN"] = std::nullopt;
        env["HF_HUB_OFFLINE"] = std::nullopt;
        return run_process(argv, env, std::chrono::seconds(300));
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty cache: the first
    // test has to download, and the offline one has nothing to find.
    TempDir tmp_;
};

TEST_F(TranscribeHubModel, RepositoryIdIsFetchedOnceAndPrintsTheSpeech) {
    const std::string expected =
        "and so my fellow americans ask not what your country can do for you ask what you can do for your country";
    const ProcessResult first = transcribe({});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(words(first.out), expected) << first.out;
    EXPECT_NE(first.err.find("Downloading openai/whisper-tiny: 100%"), std::string::npos) << first.err;
    EXPECT_TRUE(fs::is_directory(tmp_ / "hf" / "hub" / "models--openai--whisper-tiny" / "snapshots"));

    // The second run must live on the cache alone. The proxy variables go too, since a proxy could
    // otherwise answer in place of the unreachable endpoint.
    std::map<std::string, std::optional<std::string>> offline = {{"HF_ENDPOINT", unreachable_endpoint()}};
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        offline[var] = std::nullopt;
    const ProcessResult again = transcribe({"--offline", "--format", "json"}, offline);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("Downloading"), std::string::npos) << again.err;
    const auto json = nlohmann::json::parse(again.out);
    EXPECT_EQ(json.at("language"), "en");
    std::string text;
    // Segment texts are joined without a separator, and words() then evens out case, punctuation
    // and spacing before the comparison.
    for (const auto& segment : json.at("segments")) text += segment.at("text").get<std::string>();
    EXPECT_EQ(words(text), expected);
}

TEST_F(TranscribeHubModel, OfflineWithoutTheRepositoryCachedFailsNamingIt) {
    const ProcessResult p = transcribe({"--offline"}, {{"HF_ENDPOINT", unreachable_endpoint()}});
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("openai/whisper-tiny"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("local_files_only"), std::string::npos) << p.err;
    // Standard output stays empty on failure, so a caller that pipes the transcript never takes an
    // error message for text.
    EXPECT_EQ(p.out, "");
}

}  // namespace
}  // namespace tellwise::test
