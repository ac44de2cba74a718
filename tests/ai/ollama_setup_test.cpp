/*
 * Tests the status row and actions of OllamaSetup against a fake server and small shell scripts
 * that take the place of real programs. A typical test arranges the search path and the server's
 * replies, builds the object with make_setup, then drives it through check_status, trigger_action,
 * start_server or pull_model. Published rows and delayed calls land in vectors of the fixture, so
 * no timer runs and run_scheduled fires the follow-up at once. A launched script leaves its
 * arguments in a file, which shows what was started.
 */
#include "ai/ollama_setup.h"

#include <gtest/gtest.h>

#include "ai/ai_test_fixture.h"

using namespace tellwise;
using namespace tellwise::ai;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// Takes the fields in declaration order. The two flags are easy to swap: the first says whether
// the button shows, the last whether punctuation is enabled.
OllamaStatusRow row_of(std::string label, bool visible, std::string text, OllamaAction action, bool enabled) {
    return {std::move(label), visible, std::move(text), action, enabled};
}

// The sidebar row's logic with a stand-in `ollama` executable on the command
// search path (a script that writes down its arguments) and the fake server.
class OllamaSetupTest : public AiTest {
protected:
    OllamaSetupTest() {
        fs::create_directories(bin);
        // Replaces the whole search path, so an Ollama installed on the machine running the tests
        // is not found. The directory starts out empty, which is the "not installed" state until a
        // test adds a script.
        path_env.set("PATH", bin.string());
    }

    void install_ollama() {
        // The script names mv by its full path because the search path holds only test
        // directories. It writes to a temporary name and renames afterwards, so wait_for_file
        // cannot pick up a half-written argument list.
        write_executable(bin / "ollama", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp / "args.tmp").string() +
                                             "'\n/bin/mv '" + (tmp / "args.tmp").string() + "' '" + args_file.string() +
                                             "'\n");
    }
    // An executable that cannot be started.
    void install_broken_ollama() { write_executable(bin / "ollama", "#!/nonexistent/interpreter\n"); }

    OllamaSetup make_setup() {
        // Both callbacks write into the fixture, so the returned object must not be used after the
        // fixture is gone. The tests keep it as a local variable.
        return OllamaSetup([this](std::chrono::milliseconds delay,
                                  std::function<void()> then) { scheduled.emplace_back(delay, std::move(then)); },
                           [this](const OllamaStatusRow& row) { published.push_back(row); });
    }

    // Runs the follow-up check the way the user-interface timer would.
    void run_scheduled() {
        ASSERT_EQ(scheduled.size(), 1u);
        // The callback is moved out and the list cleared before the call, because the follow-up
        // check may schedule again. Otherwise the vector could change while one of its own
        // elements is running.
        auto then = std::move(scheduled.front().second);
        scheduled.clear();
        then();
    }

    fs::path bin = tmp / "bin";
    fs::path args_file = tmp / "args";
    ScopedEnv path_env;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    std::vector<OllamaStatusRow> published;
};

TEST_F(OllamaSetupTest, BeforeTheFirstCheck) {
    const OllamaSetup setup = make_setup();
    // The same row as a default-constructed OllamaStatusRow, which
    // StartAndPullDoNothingWithoutAnExecutable relies on.
    EXPECT_EQ(setup.row(), row_of("Click to check", false, "Download", OllamaAction::OPEN_DOWNLOAD_PAGE, false));
}

struct StatusCase {
    const char* name;
    bool installed;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must work
    // through the server they are given.
    void (*arrange)(FakeOllamaServer&);
    OllamaStatusRow expected;
};
TELLWISE_PRINT_ROW_BY_NAME(StatusCase)

class OllamaStatusCheck : public OllamaSetupTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(OllamaStatusCheck, ShowsTheState) {
    if (GetParam().installed) install_ollama();
    GetParam().arrange(ollama);
    OllamaSetup setup = make_setup();
    setup.check_status();
    EXPECT_EQ(setup.row(), GetParam().expected);
    // One check publishes exactly one row, with no intermediate state, and leaves no follow-up
    // behind.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], GetParam().expected);
    EXPECT_TRUE(scheduled.empty());
    if (!GetParam().installed) {
        EXPECT_TRUE(ollama.requests().empty()) << "no request without an executable";
    }
}

// Four different server faults (a failing status, no server, silence and a malformed body) must
// all end in the same "Not running" row. The first case pins the order of the checks: a missing
// executable wins even over a server that has the model.
INSTANTIATE_TEST_SUITE_P(
    States, OllamaStatusCheck,
    ::testing::Values(StatusCase{"NotInstalledEvenWhenAServerAnswers", false,
                                 [](FakeOllamaServer& s) { s.set_models({"llama3.2:latest"}); },
                                 row_of("❌ Not installed", true, "Download", OllamaAction::OPEN_DOWNLOAD_PAGE, false)},
                      StatusCase{"Ready", true,
                                 [](FakeOllamaServer& s) {
                                     // The wanted model comes second, so looking at the first
                                     // entry alone would not be enough.
                                     s.set_models({"mistral:7b", "llama3.2:latest"});
                                 },
                                 row_of("✓ Ready", false, "Download", OllamaAction::OPEN_DOWNLOAD_PAGE, true)},
                      StatusCase{"NeedModel", true, [](FakeOllamaServer& s) { s.set_models({"llama3.1:8b"}); },
                                 row_of("⚠ Need model", true, "Pull", OllamaAction::PULL_MODEL, false)},
                      StatusCase{"NotRunningFailingStatus", true,
                                 [](FakeOllamaServer& s) { s.set_tags_raw(500, "{}"); },
                                 row_of("⚠ Not running", true, "Start", OllamaAction::START_SERVER, false)},
                      StatusCase{"NotRunningNoServer", true, [](FakeOllamaServer& s) { s.stop(); },
                                 row_of("⚠ Not running", true, "Start", OllamaAction::START_SERVER, false)},
                      StatusCase{"NotRunningSilentServer", true, [](FakeOllamaServer& s) { s.hang(); },
                                 row_of("⚠ Not running", true, "Start", OllamaAction::START_SERVER, false)},
                      StatusCase{"NotRunningMalformedReply", true,
                                 [](FakeOllamaServer& s) { s.set_tags_raw(200, "models"); },
                                 row_of("⚠ Not running", true, "Start", OllamaAction::START_SERVER, false)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OllamaSetupTest, ReadyHidesTheButtonButKeepsItsAction) {
    install_ollama();
    // An older model leads to "Need model" and sets the button to Pull. The second check then
    // changes the label, the visibility and the punctuation flag, while the hidden button keeps
    // text and action.
    ollama.set_models({"llama3.1:8b"});
    OllamaSetup setup = make_setup();
    setup.check_status();
    ollama.set_models({"llama3.2:latest"});
    setup.check_status();
    EXPECT_EQ(setup.row(), row_of("✓ Ready", false, "Pull", OllamaAction::PULL_MODEL, true));
}

TEST_F(OllamaSetupTest, StartRunsServeDetachedAndChecksAgainAfterThreeSeconds) {
    install_ollama();
    // A failing status gives "Not running", which makes START_SERVER the action that
    // trigger_action carries out.
    ollama.set_tags_raw(500, "{}");
    OllamaSetup setup = make_setup();
    setup.check_status();
    setup.trigger_action();

    // The script runs detached, so its output has to be waited for. It prints one argument per
    // line, hence a single line for "serve".
    EXPECT_EQ(wait_for_file(args_file), "serve\n");
    EXPECT_EQ(setup.row(), row_of("⏳ Starting...", true, "Start", OllamaAction::START_SERVER, false));
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, std::chrono::milliseconds(3000));

    ollama.set_models({"llama3.2:latest"});
    run_scheduled();
    EXPECT_EQ(setup.row().label, "✓ Ready");
    EXPECT_TRUE(setup.row().punctuation_enabled);
}

TEST_F(OllamaSetupTest, PullRunsPullDetachedAndChecksAgainAfterThirtySeconds) {
    install_ollama();
    ollama.set_models({});
    OllamaSetup setup = make_setup();
    setup.check_status();
    setup.trigger_action();

    // Two lines mean two separate arguments, not one string with a space in it.
    EXPECT_EQ(wait_for_file(args_file), "pull\nllama3.2\n");
    EXPECT_EQ(setup.row(), row_of("⏳ Pulling model...", false, "Pull", OllamaAction::PULL_MODEL, false));
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, std::chrono::milliseconds(30000));

    // A pull that is not finished by then: the Pull button comes back.
    run_scheduled();
    EXPECT_EQ(setup.row(), row_of("⚠ Need model", true, "Pull", OllamaAction::PULL_MODEL, false));
}

TEST_F(OllamaSetupTest, FailedPullShowsPullFailedUntilTheNextCheck) {
    // The file exists, so the check finds it and reports on the server as usual. Only launching it
    // fails, because its interpreter does not exist.
    install_broken_ollama();
    ollama.set_models({});
    OllamaSetup setup = make_setup();
    setup.check_status();
    ::testing::internal::CaptureStdout();
    setup.pull_model();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("[Settings] Failed to pull model: "), std::string::npos) << out;
    // The button is hidden and no follow-up is scheduled, so this row stays until something else
    // calls check_status.
    EXPECT_EQ(setup.row(), row_of("❌ Pull failed", false, "Pull", OllamaAction::PULL_MODEL, false));
    EXPECT_TRUE(scheduled.empty());
    setup.check_status();
    EXPECT_EQ(setup.row().label, "⚠ Need model");
}

TEST_F(OllamaSetupTest, FailedStartLeavesTheLabel) {
    install_broken_ollama();
    ollama.stop();
    OllamaSetup setup = make_setup();
    setup.check_status();
    const OllamaStatusRow before = setup.row();
    ::testing::internal::CaptureStdout();
    setup.start_server();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("[Settings] Failed to start Ollama: "), std::string::npos) << out;
    // Unlike a failed pull, a failed start changes nothing in the row, so the Start button stays
    // available for another try.
    EXPECT_EQ(setup.row(), before);
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(OllamaSetupTest, StartAndPullDoNothingWithoutAnExecutable) {
    OllamaSetup setup = make_setup();
    setup.start_server();
    setup.pull_model();
    EXPECT_EQ(setup.row(), OllamaStatusRow{});
    EXPECT_TRUE(scheduled.empty());
    EXPECT_TRUE(published.empty());
}

TEST_F(OllamaSetupTest, DownloadOpensTheDownloadPageInTheBrowser) {
    const fs::path tools = tmp / "tools";
    fs::create_directories(tools);
    // The browser opener lives in a second directory, so bin still holds no ollama and the check
    // still offers the download.
    path_env.set("PATH", bin.string() + ":" + tools.string());
    write_executable(tools / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp / "url.tmp").string() +
                                             "'\n/bin/mv '" + (tmp / "url.tmp").string() + "' '" +
                                             (tmp / "url").string() + "'\n");
    OllamaSetup setup = make_setup();
    setup.check_status();
    ASSERT_EQ(setup.row().action, OllamaAction::OPEN_DOWNLOAD_PAGE);
    setup.trigger_action();
    EXPECT_EQ(wait_for_file(tmp / "url"), std::string(OLLAMA_DOWNLOAD_URL) + "\n");
}

TEST_F(OllamaSetupTest, LocatesTheExecutableOnTheSearchPath) {
    // An empty path is the answer for "not found".
    EXPECT_EQ(locate_ollama(), fs::path());
    install_ollama();
    EXPECT_EQ(locate_ollama(), bin / "ollama");
}

}  // namespace
