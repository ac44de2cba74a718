// The dispatch of the process entry, with stand-in front ends and process
// services, against a settings file in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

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

TEST_F(LauncherTest, TheFrostSkinKeepsToTheMinimalWindowWhileOnlyTheDefaultOneIsBuilt) {
    launcher_.run_with_splash = [this] {
        ran_.push_back("splash");
        return 3;
    };
    EXPECT_EQ(launcher_.run({"tellwise", "--frost"}), 0);
    EXPECT_EQ(ran_, std::vector<std::string>{"minimal"});
    EXPECT_TRUE(log_->contains("The frost skin is not part of this build yet - starting the minimal window"));
    EXPECT_EQ(launcher_.run({"tellwise"}), 0) << "the saved choice still opens the minimal window";
    EXPECT_EQ(launcher_.run({"tellwise", "--default-ui"}), 3);
    EXPECT_EQ(launcher_.run({"tellwise"}), 3);
    EXPECT_EQ(ran_, (std::vector<std::string>{"minimal", "minimal", "splash", "splash"}));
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

// --- The process entry and the real program ------------------------------------

namespace tellwise::test {
namespace {

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
}

std::string last_line(const std::string& text) {
    const auto lines = split_lines(text);
    return lines.empty() ? "" : lines.back();
}

TEST_F(LauncherTest, AtTheProcessEntryAnEscapingErrorEndsWithAReportALineAndStatusOne) {
    launcher_.run_minimal = []() -> int { throw std::runtime_error("no display\nat all"); };
    std::vector<std::string> args{"tellwise", "--minimal"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_.run_as_main(static_cast<int>(argv.size()), argv.data()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto reports = files_in(user_.data_dir() / "crash_dumps");
    ASSERT_EQ(reports.size(), 1u) << err;
    EXPECT_NE(read_file(reports[0]).find("Message:   no display\nat all"), std::string::npos);
    EXPECT_EQ(err, "tellwise: fatal error: no display at all (crash report: " + reports[0].string() + ")\n");
    EXPECT_TRUE(log_->contains("Fatal error in main: no display"));
}

// Whether this machine lets a test mount a small file system of its own in a
// private mount namespace (root only); nothing is visible outside it.
bool can_mount_privately() {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) return false;
    TempDir t;
    const ProcessResult r = run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --make-rprivate / && mount -t tmpfs -o size=64k tmpfs '" +
                                                        t.path().string() + "'"});
    return r.exit_code == 0;
}

// A settings file that cannot be written when `tellwise --frost` saves the
// skin choice.
struct UnwritableCase {
    std::string name;
    // Shell lines run in a private mount namespace before the program, with
    // $D the data folder; empty: no namespace needed.
    std::string prepare;
    bool folder_in_place_of_file;
    bool report_written;  // the crash folder itself is writable
};
TELLWISE_PRINT_ROW_BY_NAME(UnwritableCase)

class UnwritableSettings : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableSettings, ForcedSkinEndsWithStatusOneAndAClearLineNotAnAbort) {
    const UnwritableCase& c = GetParam();
    if (!c.prepare.empty() && !can_mount_privately())
        GTEST_SKIP() << "a private mount namespace (root and unshare) is needed for a " << c.name;
    TempDir t;
    IsolatedUser user(t.path());
    const fs::path data = user.data_dir();
    const fs::path settings = data / "settings.yaml";
    const std::string before = "ui_skin: default\nwhisper_model: small\n";
    std::vector<std::string> argv{helper_program("tellwise").string(), "--frost"};
    if (c.folder_in_place_of_file) {
        fs::create_directories(settings / "inside");
    } else {
        fs::create_directories(data);
        const std::string script = "set -e; mount --make-rprivate /; D='" + data.string() +
                                   "'; mount -t tmpfs -o size=256k tmpfs \"$D\"; printf '" + before +
                                   "' > \"$D/settings.yaml\"; " + c.prepare +
                                   "; set +e; \"$0\" --frost; rc=$?; printf '\\n--settings--\\n'; "
                                   "cat \"$D/settings.yaml\"; exit $rc";
        argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, helper_program("tellwise").string()};
    }
    const ProcessResult r = run_process(argv, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.term_signal, 0) << "ended by a signal\n" << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string line = last_line(r.err);
    EXPECT_EQ(line.rfind("tellwise: fatal error: ", 0), 0u) << r.err;
    EXPECT_NE(line.find(settings.string()), std::string::npos) << "the line names the file: " << line;
    EXPECT_NE(r.out.find("Starting with Frost UI (forced)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Minimal window ready"), std::string::npos) << "nothing shows after a failed save";
    if (c.report_written) {
        const auto reports = files_in(data / "crash_dumps");
        ASSERT_EQ(reports.size(), 1u) << r.err;
        EXPECT_NE(line.find("(crash report: " + reports[0].string() + ")"), std::string::npos) << line;
        EXPECT_NE(read_file(reports[0]).find("TELLWISE CRASH REPORT"), std::string::npos);
    }
    if (c.folder_in_place_of_file) {
        EXPECT_TRUE(fs::is_directory(settings / "inside"));
    } else {
        const auto mark = r.out.rfind("--settings--\n");
        ASSERT_NE(mark, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(mark + 13), before) << "the failed write left the file as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableSettings,
    ::testing::Values(UnwritableCase{"folder_in_place_of_the_file", "", true, true},
                      UnwritableCase{"read_only_folder", "mount -o remount,ro \"$D\"", false, false},
                      UnwritableCase{"full_disk", "dd if=/dev/zero of=\"$D/filler\" bs=4k 2>/dev/null || true",
                                     false, false}),
    [](const auto& info) { return info.param.name; });

TEST(LauncherProgram, AForcedSkinKeepsABrokenSettingsFileAsideBeforeSavingTheChoice) {
    TempDir t;
    IsolatedUser user(t.path());
    const fs::path settings = user.data_dir() / "settings.yaml";
    const std::string broken = "whisper_model: small\nui_language: [de\n";
    write_file(settings, broken);
    // Without a display the minimal window cannot follow; the save comes first.
    const ProcessResult r = run_process({helper_program("tellwise").string(), "--frost"},
                                        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_NE(read_file(settings).find("ui_skin: frost\n"), std::string::npos) << "the choice persists";
    std::vector<fs::path> copies;
    for (const auto& f : files_in(user.data_dir()))
        if (f.filename().string().rfind("settings.yaml.bad-", 0) == 0) copies.push_back(f);
    ASSERT_EQ(copies.size(), 1u) << r.out << r.err;
    EXPECT_EQ(read_file(copies[0]), broken) << "the user's text survives the save";
    EXPECT_NE(r.out.find("kept as " + copies[0].string()), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tellwise::test
