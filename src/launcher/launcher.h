#pragma once
// The process entry's dispatch: start-up log lines, the single-instance
// check, then the front end the command line names.
//
//   tellwise::Launcher launcher;
//   launcher.run_tray = [] { return tellwise::TellwiseTray().run(); };
//   launcher.run_minimal = [] { return tellwise::MinimalWindow().run(); };
//   return launcher.run_as_main(argc, argv);
//
// Options, matched as whole arguments anywhere on the line; the first of
// --tray, --minimal, --frost, --default-ui that is present (in that order)
// wins, everything else is ignored.
#include <functional>
#include <string>
#include <vector>

namespace tellwise {

class SettingsManager;

enum class FrontEnd { TRAY, MINIMAL, FROST, DEFAULT_UI, FROM_SETTINGS };

// The arguments after the program name.
FrontEnd choose_front_end(const std::vector<std::string>& arguments);

class Launcher {
public:
    // Each front end runs until the user quits it and returns the exit code.
    std::function<int()> run_tray;
    std::function<int()> run_minimal;
    // The windowed skins' start-up; while it is empty (the windowed skins are
    // not part of this build) the minimal window stands in, with a log line
    // saying so.
    std::function<int()> run_with_splash;
    // Whether run_with_splash can open the frost skin; when not, a start
    // that would open it opens the minimal window instead, as before.
    bool has_frost = false;

    // Process services; the process's own when left empty.
    std::function<bool()> check_single_instance;
    std::function<void()> show_already_running;
    SettingsManager* settings = nullptr;

    // Logs the start-up lines, refuses a second instance (status 1), binds
    // the spoken rewrite commands to the transcriber, then dispatches. An error escaping the front end is logged as
    // "Fatal error in main: ..." and passed on to the crash handler.
    int run(int argc, char** argv) const;
    int run(const std::vector<std::string>& argv) const;

    // run() for the process entry: an error escaping it ends the process
    // with a crash report (crash_dumps in the data folder), one line naming
    // the error on standard error, and status 1, rather than an abort.
    int run_as_main(int argc, char** argv) const;

private:
    int dispatch(FrontEnd front_end) const;
    int windowed() const;
};

}  // namespace tellwise
