// The dispatch of the process entry, with stand-in front ends and process
// services, against a settings file in a temporary folder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/settings_manager.h"
#include "core/log_capture.h"
#include "launcher/launcher.h"
#include "stt/voice_command_hook.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// The arguments here leave out the program name, unlike those passed to run() further down.
struct ChoiceCase {
    std::string name;
    std::vector<std::string> arguments;
    FrontEnd expected;
};
TELLWISE_PRINT_ROW_BY_NAME(ChoiceCase)

class FrontEndChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The priority is tray, minimal, frost, default UI, whatever the order on the command line:
// "--frost --tray" gives the tray.
TEST_P(FrontEndChoice, TheFirstOptionInTableOrderWins) {
    EXPECT_EQ(choose_front_end(GetParam().arguments), GetParam().expected);
}

// Options must match whole and in lower case, so "--trayx" and "--TRAY" count as unknown. Unknown
// arguments are skipped without an error, and with no option left the settings decide.
INSTANTIATE_TEST_SUITE_P(
    Options, FrontEndChoice,
    ::testing::Values(ChoiceCase{"nothing", {}, FrontEnd::FROM_SETTINGS},
                      ChoiceCase{"tray", {"--tray"}, FrontEnd::TRAY},
                      ChoiceCase{"minimal", {"--minimal"}, FrontEnd::MINIMAL},
                      ChoiceCase{"frost", {"--frost"}, FrontEnd::FROST},
                      ChoiceCase{"default_ui", {"--default-ui"}, FrontEnd::DEFAULT_UI},
                      ChoiceCase{"frost_then_tray_is_tray", {"--frost", "--tray"}, FrontEnd::TRAY},
                      ChoiceCase{"minimal_beats_frost", {"--frost", "--minimal"}, FrontEnd::MINIMAL},
                      ChoiceCase{"frost_beats_default_ui", {"--default-ui", "--frost"}, FrontEnd::FROST},
                      ChoiceCase{"others_ignored", {"-v", "file.txt", "--minimal", "x"}, FrontEnd::MINIMAL},
                      ChoiceCase{"whole_arguments_only", {"--trayx", "-tray", "--TRAY", "tray"},
                                 FrontEnd::FROM_SETTINGS}),
    [](const auto& info) { return info.param.name; });

class LauncherTest : public ::testing::Test {
protected:
    LauncherTest() {
        launcher_.run_tray = [this] {
            ran_.push_back("tray");
            // An unusual value, so that a test can recognise it as the launcher's own return
            // value.
            return 7;
        };
        launcher_.run_minimal = [this] {
            ran_.push_back("minimal");
            return 0;
        };
        launcher_.check_single_instance = [this] { return !another_instance_; };
        launcher_.show_already_running = [this] { ran_.push_back("already-running message"); };
        launcher_.settings = &manager_;
    }
    // Reads through a new manager, so a skin changed only in the memory of manager_ would not
    // pass.
    std::string skin_on_disk() const {
        SettingsManager fresh(settings_file_);
        return fresh.load().ui_skin.get();
    }

    // The order of the members counts: user_ needs the folder, manager_ the file path, and both
    // are ready before the launcher is given the manager's address.
    TempDir dir_;
    IsolatedUser user_{dir_.path()};
    ScopedLogCapture log_;
    fs::path settings_file_ = dir_ / "settings.yaml";
    SettingsManager manager_{settings_file_};
    Launcher launcher_;
    bool another_instance_ = false;
    std::vector<std::string> ran_;
};

TEST_F(LauncherTest, LogsTheStartAndRunsTheTray) {
    EXPECT_EQ(launcher_.run({"tellwise", "--frost", "--tray"}), 7) << "the front end's code is the process's";
    EXPECT_EQ(ran_, std::vector<std::string>{"tray"});
    EXPECT_TRUE(log_->contains("Tellwise launcher started with args: ['tellwise', '--frost', '--tray']"));
    EXPECT_TRUE(log_->contains("Log files at: "));
    EXPECT_TRUE(log_->contains("Starting in system tray mode"));
    EXPECT_FALSE(log_->contains("Frost")) << "the table order decides, not the argument order";
}

TEST_F(LauncherTest, TheFrontEndStartsWithTheSpokenCommandsBoundToTheTranscriber) {
    // This binder yields a processor that answers "unbound" to everything. The test passes only if
    // the launcher puts its own binder in place before it starts the front end.
    register_voice_command_binder([] {
        return VoiceCommandProcessor([](const std::string&, const std::string&) {
            return VoiceCommandOutcome{"unbound", true};
        });
    });
    bool bound_before_the_front_end = false;
    launcher_.run_minimal = [&] {
        // Plain dictation passes the command processor unchanged.
        bound_before_the_front_end = process_voice_command("hello world", "mistral").text == "hello world";
        return 0;
    };
    EXPECT_EQ(launcher_.run({"tellwise", "--minimal"}), 0);
    EXPECT_TRUE(bound_before_the_front_end);
    // The registration is global to the process, so it is cleared for the tests that follow.
    register_voice_command_binder({});
}

// The instance check must come before the forced skin is saved, or a second start would alter the
// settings of the running one.
TEST_F(LauncherTest, ASecondInstanceShowsTheMessageEndsWithOneAndTouchesNothing) {
    another_instance_ = true;
    EXPECT_EQ(launcher_.run({"tellwise", "--frost"}), 1);
    EXPECT_EQ(ran_, std::vector<std::string>{"already-running message"});
    EXPECT_TRUE(log_->contains("Another Tellwise instance is already running - exiting"));
    EXPECT_FALSE(fs::exists(settings_file_)) << "no settings read or written";
}

TEST_F(LauncherTest, ForcedSkinsPersistAndTheMinimalWindowStandsInForTheWindowedOnes) {
    EXPECT_EQ(launcher_.run({"tellwise", "--frost"}), 0);
    EXPECT_TRUE(log_->contains("Starting with Frost UI (forced)"));
    EXPECT_EQ(skin_on_disk(), "frost");
    EXPECT_TRUE(log_->contains("The windowed skins are not part of this build yet - starting the minimal window"));
    EXPECT_EQ(ran_, std::vector<std::string>{"minimal"});

    // Without an option the skin comes from the file that the first run wrote, so this run depends
    // on the one before.
    EXPECT_EQ(launcher_.run({"tellwise"}), 0);
    EXPECT_TRUE(log_->contains("Starting UI with splash screen (based on settings)"));
    EXPECT_TRUE(log_->contains("UI skin from settings: 'frost'")) << "a later start without options keeps it";

    EXPECT_EQ(launcher_.run({"tellwise", "--default-ui"}), 0);
    EXPECT_EQ(skin_on_disk(), "default");
}

// Once run_with_splash is set it takes the place of the minimal window, and its return value
// becomes the exit code. The forced skin is saved all the same.
TEST_F(LauncherTest, TheWindowedStartUpRunsWhenTheBuildHasIt) {
    launcher_.run_with_splash = [this] {
        ran_.push_back("splash");
        return 3;
    };
    EXPECT_EQ(launcher_.run({"tellwise", "--default-ui"}), 3);
    EXPECT_EQ(ran_, std::vector<std::string>{"splash"});
    EXPECT_EQ(skin_on_disk(), "default");
}

TEST_F(LauncherTest, AnErrorEscapingTheFrontEndIsLoggedAndPassedOn) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    launcher_.run_minimal = []() -> int { throw std::runtime_error("no display"); };
    EXPECT_THROW(launcher_.run({"tellwise", "--minimal"}), std::runtime_error);
    EXPECT_TRUE(log_->contains("Fatal error in main: no display"));
}

TEST_F(LauncherTest, AnUnwritableSettingsFileStopsAForcedSkinBeforeAnythingShows) {
    // A folder under the file's name makes saving fail without relying on file permissions.
    fs::create_directories(settings_file_);  // a folder where the file should be
    SettingsManager blocked(settings_file_);
    launcher_.settings = &blocked;
    // Any exception type will do; what counts is that saving comes first, so its failure leaves no
    // front end started.
    EXPECT_ANY_THROW(launcher_.run({"tellwise", "--frost"}));
    EXPECT_TRUE(ran_.empty());
    EXPECT_TRUE(log_->contains("Fatal error in main: "));
}

}  // namespace
}  // namespace tellwise::test
