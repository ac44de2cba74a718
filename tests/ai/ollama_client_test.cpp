/*
 * Tests the Ollama client through real HTTP exchanges with FakeOllamaServer: what is sent, how
 * replies and failures are sorted into outcomes, and which time-out ends a wait. Tables of cases
 * cover address resolution, model name matching and broken replies. Tests built on AiTest get
 * their own server, whose address they hand to the client; plain TEST cases set up what they need
 * themselves.
 */
#include "ai/ollama_client.h"

#include <gtest/gtest.h>

#include "ai/ai_test_fixture.h"
#include "ai/punctuation.h"
#include "ai/stalled_listener.h"

using namespace tellwise;
using namespace tellwise::ai;
using namespace tellwise::test;
using nlohmann::json;

namespace {

class OllamaClientTest : public AiTest {};

TEST_F(OllamaClientTest, GenerateSendsOneNonStreamingRequestWithTheGivenOptions) {
    ollama.set_generate_response("  Hello, world.\n");
    OllamaClient client(ollama.url());
    // The braces hold the temperature and the token limit, which must reach the server unchanged
    // under "options".
    const GenerateReply reply = client.generate("llama3.2", "Say hello", {0.3, 218}, REWRITE_TIMEOUTS);

    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(reply.response, "Hello, world.") << "surrounding blanks are stripped";
    const auto requests = ollama.requests();
    // An ASSERT, because the lines below index the first request and must not run on an empty
    // list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/generate");
    EXPECT_NE(requests[0].content_type.find("application/json"), std::string::npos);
    const json expected = {
        {"model", "llama3.2"},
        {"prompt", "Say hello"},
        {"stream", false},
        {"options", {{"temperature", 0.3}, {"num_predict", 218}}},
    };
    // Comparing the whole body means that an extra field fails the test just as a missing one
    // does.
    EXPECT_EQ(requests[0].json, expected) << requests[0].body;
}

TEST_F(OllamaClientTest, ListModelsReadsEveryName) {
    ollama.set_models({"llama3.2:latest", "mistral:7b"});
    const ModelListReply reply = OllamaClient(ollama.url()).list_models(STATUS_CHECK_TIMEOUTS);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.names, (std::vector<std::string>{"llama3.2:latest", "mistral:7b"}));
    ASSERT_EQ(ollama.requests().size(), 1u);
    EXPECT_EQ(ollama.requests()[0].method, "GET");
    EXPECT_EQ(ollama.requests()[0].path, "/api/tags");
}

TEST(OllamaOptions, CountCharactersNotBytes) {
    // "kürzer" is six characters in seven bytes.
    EXPECT_EQ(punctuation_options("kürzer").num_predict, 6 + 50);
    EXPECT_DOUBLE_EQ(punctuation_options("kürzer").temperature, 0.1);
    // Six characters give 3 * 6 + 200 = 218; counting the seven bytes would give 221.
    EXPECT_EQ(rewrite_options("kürzer").num_predict, 3 * 6 + 200);
    EXPECT_DOUBLE_EQ(rewrite_options("kürzer").temperature, 0.3);
}

// One address rule. The name becomes part of the test's name, so it must be unique in the table
// and hold only letters, digits and underscores.
struct UrlCase {
    const char* name;
    std::string configured;
    std::string resolved;
};
TELLWISE_PRINT_ROW_BY_NAME(UrlCase)

class OllamaUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OllamaUrl, Resolves) {
    EXPECT_EQ(resolve_ollama_url(GetParam().configured), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OllamaUrl,
    ::testing::Values(UrlCase{"EmptyMeansTheDefault", "", "http://localhost:11434"},
                      UrlCase{"BlankMeansTheDefault", "  \t", "http://localhost:11434"},
                      UrlCase{"KeptAsGiven", "http://127.0.0.1:9999", "http://127.0.0.1:9999"},
                      UrlCase{"TrailingSlashesDropped", "http://127.0.0.1:9999//", "http://127.0.0.1:9999"},
                      UrlCase{"SurroundingBlanksDropped", " http://gpu-box:11434 \n", "http://gpu-box:11434"}),
    [](const auto& info) { return std::string(info.param.name); });

// One list of installed models, and whether "llama3.2" should be found in it.
struct ModelCase {
    const char* name;
    std::vector<std::string> names;
    bool has;
};
TELLWISE_PRINT_ROW_BY_NAME(ModelCase)

class HasModel : public ::testing::TestWithParam<ModelCase> {};

// "llama3.2:1b" is cut at the colon to "llama3.2" and matches. "llama3.2-vision:11b" is cut to
// "llama3.2-vision" and does not, although a plain prefix test would accept it.
TEST_P(HasModel, ComparesThePartBeforeTheTag) {
    EXPECT_EQ(has_model(GetParam().names, "llama3.2"), GetParam().has);
}

INSTANTIATE_TEST_SUITE_P(Names, HasModel,
                         ::testing::Values(ModelCase{"LatestTag", {"mistral:7b", "llama3.2:latest"}, true},
                                           ModelCase{"OtherSizeTag", {"llama3.2:1b"}, true},
                                           ModelCase{"WithoutTag", {"llama3.2"}, true},
                                           ModelCase{"OtherVersion", {"llama3.1:8b"}, false},
                                           ModelCase{"LongerNameSharingThePrefix", {"llama3.2-vision:11b"}, false},
                                           ModelCase{"NoModels", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// How each kind of broken exchange is reported.
struct FailureCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*arrange)(FakeOllamaServer&);
    OllamaOutcome outcome;
    // The HTTP status that the client must report, 0 when no reply arrived at all.
    long status;
};
TELLWISE_PRINT_ROW_BY_NAME(FailureCase)

class GenerateFailure : public AiTest, public ::testing::WithParamInterface<FailureCase> {};

// The fixture has already started the server when arrange runs, so the ServerStopped row tries an
// address that was live a moment before. The status is checked apart from the outcome because a
// 200 with an unusable body is still OTHER_ERROR.
TEST_P(GenerateFailure, IsSortedIntoItsOutcome) {
    GetParam().arrange(ollama);
    const GenerateReply reply = OllamaClient(ollama.url()).generate("llama3.2", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS);
    EXPECT_EQ(reply.outcome, GetParam().outcome) << reply.error;
    EXPECT_EQ(reply.status_code, GetParam().status);
    EXPECT_TRUE(reply.response.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, GenerateFailure,
    ::testing::Values(
        FailureCase{
            "ServerError",
            [](FakeOllamaServer& s) { s.set_generate_raw(500, R"({"error":"llama runner process has terminated"})"); },
            OllamaOutcome::HTTP_ERROR, 500},
        FailureCase{"UnknownModel",
                    [](FakeOllamaServer& s) {
                        // In a raw string the backslashes reach the JSON parser as written, where
                        // they escape the inner quotes.
                        s.set_generate_raw(404, R"({"error":"model \"llama3.2\" not found, try pulling it first"})");
                    },
                    OllamaOutcome::HTTP_ERROR, 404},
        FailureCase{"BodyNotJson", [](FakeOllamaServer& s) { s.set_generate_raw(200, "<html>proxy</html>"); },
                    OllamaOutcome::OTHER_ERROR, 200},
        FailureCase{"ResponseNotText",
                    [](FakeOllamaServer& s) { s.set_generate_raw(200, R"({"response": 42, "done": true})"); },
                    OllamaOutcome::OTHER_ERROR, 200},
        FailureCase{"ServerStopped", [](FakeOllamaServer& s) { s.stop(); }, OllamaOutcome::CONNECTION_FAILED, 0},
        FailureCase{"NoReplyInTime", [](FakeOllamaServer& s) { s.hang(); }, OllamaOutcome::TIMEOUT, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the ResponseNotText row: a missing `response` field is a success with empty
// text, while one of the wrong type is an error.
TEST_F(OllamaClientTest, AbsentResponseCountsAsEmpty) {
    ollama.set_generate_raw(200, R"({"model":"llama3.2","done":true})");
    const GenerateReply reply = OllamaClient(ollama.url()).generate("llama3.2", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS);
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.response, "");
}

// A valid object without "models" means that nothing is installed, not that the request failed.
TEST_F(OllamaClientTest, AbsentModelListCountsAsEmpty) {
    ollama.set_tags_raw(200, "{}");
    const ModelListReply reply = OllamaClient(ollama.url()).list_models(STATUS_CHECK_TIMEOUTS);
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_TRUE(reply.names.empty());
}

// The address has a scheme other than HTTP, and the client must report that as OTHER_ERROR, not as
// a failed connection.
TEST_F(OllamaClientTest, OnlyWebAddressesAreRequested) {
    const GenerateReply reply = OllamaClient("file:///etc/passwd").generate("m", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS);
    EXPECT_EQ(reply.outcome, OllamaOutcome::OTHER_ERROR);
}

TEST_F(OllamaClientTest, EnvironmentProxyIsNotUsed) {
    // A proxy that would take the dictation elsewhere: a second fake server.
    FakeOllamaServer proxy;
    // Both spellings are set because programs differ in which one they read. The no_proxy
    // variables get no value, as an exemption for local addresses inherited from the environment
    // would let the test pass without proving anything.
    ScopedEnv env{{"http_proxy", proxy.url()},
                  {"HTTP_PROXY", proxy.url()},
                  {"no_proxy", std::nullopt},
                  {"NO_PROXY", std::nullopt}};
    ollama.set_generate_response("ok");
    EXPECT_TRUE(OllamaClient(ollama.url()).generate("m", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS).ok());
    // Both counts matter: none at the proxy and one at the real target show that the request went
    // there directly.
    EXPECT_EQ(proxy.requests().size(), 0u);
    EXPECT_EQ(ollama.requests().size(), 1u);
}

// Built without AiTest, whose constructor would point the setting at a server on a random port.
// Here the setting must be empty and the server must sit on the default port, so the test is
// skipped when that port is taken.
TEST(OllamaDefaultAddress, EmptySettingSendsRequestsToLocalPort11434) {
    TempDir tmp;
    IsolatedUser user(tmp.path());
    std::unique_ptr<FakeOllamaServer> ollama;
    try {
        ollama = std::make_unique<FakeOllamaServer>(11434);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 11434 on 127.0.0.1 is in use (a real Ollama server?)";
    }
    get_settings().ollama_url = "";
    ollama->set_generate_response("Hallo, Welt.");
    EXPECT_EQ(add_punctuation("hallo welt", "de"), "Hallo, Welt.");
    // The settings outlive this test, so the default goes back in. A failed EXPECT above does not
    // prevent this, as it lets the test run on.
    get_settings().ollama_url = DEFAULT_OLLAMA_URL;
    EXPECT_EQ(ollama->requests_to("/api/generate").size(), 1u);
}

// Which time-out applies. The margins are wide on purpose: these check that
// the right limit ends the wait, not how fast the machine is.
TEST_F(OllamaClientTest, SilentServerCostsTheReplyTimeout) {
    // No release() is needed, because the server's destructor calls stop(), which frees the held
    // request.
    ollama.hang();
    GenerateReply reply;
    const double s = seconds_taken([&] {
        reply = OllamaClient(ollama.url()).generate("m", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS);
    });
    EXPECT_EQ(reply.outcome, OllamaOutcome::TIMEOUT);
    // The lower bound shows that the client really waited; the upper one shows that it used the
    // punctuation limit and not the 30 s of the rewrite profile.
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 4.0);
    EXPECT_EQ(ollama.requests().size(), 1u) << "the request was sent and accepted";
}

TEST_F(OllamaClientTest, RewriteProfileWaitsLongerThanPunctuation) {
    // 1600 ms lies between the two reply limits, so the same delay makes the first call time out
    // and lets the second succeed.
    ollama.set_delay(std::chrono::milliseconds(1600));
    ollama.set_generate_response("done");
    const OllamaClient client(ollama.url());
    EXPECT_EQ(client.generate("m", "x", {0.1, 51}, PUNCTUATION_TIMEOUTS).outcome, OllamaOutcome::TIMEOUT);
    // 203 is what the rewrite rule gives for the one-character prompt: 3 * 1 + 200. The 51 used
    // with the punctuation profile is 1 + 50.
    EXPECT_TRUE(client.generate("m", "x", {0.3, 203}, REWRITE_TIMEOUTS).ok());
}

// The request is accepted and read but not answered, so the reply limit of the availability
// profile ends the wait, not its connect limit.
TEST_F(OllamaClientTest, ProbeGivesUpAfterHalfASecond) {
    ollama.hang();
    ModelListReply reply;
    const double s = seconds_taken([&] { reply = OllamaClient(ollama.url()).list_models(AVAILABILITY_TIMEOUTS); });
    EXPECT_EQ(reply.outcome, OllamaOutcome::TIMEOUT);
    EXPECT_GE(s, 0.4);
    EXPECT_LT(s, 3.0);
}

TEST(OllamaConnectTimeout, UnreachableServerCostsTheConnectTimeoutNotTheReplyTimeout) {
    StalledListener nowhere;
    GenerateReply reply;
    // The rewrite profile waits up to 30 s for a reply; connecting may take 0.5 s.
    const double s = seconds_taken([&] {
        reply = OllamaClient(nowhere.url()).generate("m", "x", {0.3, 203}, REWRITE_TIMEOUTS);
    });
    // A connection that does not come about in time counts as TIMEOUT, whereas a refused one is
    // CONNECTION_FAILED, as the next test shows.
    EXPECT_EQ(reply.outcome, OllamaOutcome::TIMEOUT) << reply.error;
    EXPECT_GE(s, 0.4);
    // Wide enough for a slow machine, yet far below the 30 s that the reply limit would cost.
    EXPECT_LT(s, 5.0);
}

TEST(OllamaConnectTimeout, RefusedConnectionFailsAtOnce) {
    int port = 0;
    {
        // Exists only to obtain a port number. Its destructor closes the listener at the end of
        // the block, so a later connection to that port is refused.
        FakeOllamaServer gone;
        port = gone.port();
    }
    GenerateReply reply;
    const double s = seconds_taken([&] {
        reply =
            OllamaClient("http://127.0.0.1:" + std::to_string(port)).generate("m", "x", {0.3, 203}, REWRITE_TIMEOUTS);
    });
    EXPECT_EQ(reply.outcome, OllamaOutcome::CONNECTION_FAILED) << reply.error;
    EXPECT_LT(s, 5.0);
}

}  // namespace
