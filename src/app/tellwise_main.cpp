// The tellwise executable: logging and the crash handler first, then the
// launcher (single-instance check and dispatch) with the front ends of this
// build.
#include "core/crash_handler.h"
#include "launcher/launcher.h"
#include "ui/minimal_window.h"
#include "ui/qt_integration.h"
#include "ui/tellwise_tray.h"

int main(int argc, char** argv) {
    using namespace tellwise;
    init_logging();
    install_already_running_message_box();

    Launcher launcher;
    launcher.run_tray = [] { return TellwiseTray().run(); };
    launcher.run_minimal = [] { return MinimalWindow().run(); };
    return launcher.run(argc, argv);
}
