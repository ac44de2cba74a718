// The tellwise executable: the OpenMP runtime's load-time settings first
// (they cost a restart, so before anything else), then logging and the crash
// handler, then the launcher (single-instance check and dispatch) with the
// front ends of this build.
#include "core/crash_handler.h"
#include "launcher/launcher.h"
#include "ui/minimal/minimal_window.h"
#include "ui/qt_integration.h"
#include "ui/startup/run_with_splash.h"
#include "ui/tray/tellwise_tray.h"
#include "whisper/openmp_environment.h"

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    using namespace tellwise;
    init_logging();
    install_already_running_message_box();
    // Every front end runs Qt (the minimal window for the bridge's signals).
    install_qt_message_logging();

    Launcher launcher;
    launcher.run_tray = [] { return TellwiseTray().run(); };
    launcher.run_minimal = [] { return MinimalWindow().run(); };
    // The default window; the frost skin is not part of this build, so a
    // start that would open it keeps to the minimal window.
    launcher.run_with_splash = []() -> int { run_with_splash(); };
    return launcher.run_as_main(argc, argv);
}
