// The tellwise executable: logging and the crash handler first, then the
// single-instance check, then the front end chosen on the command line.
#include <cstdio>
#include <exception>
#include <string>

#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "core/paths.h"
#include "core/version.h"
#include "core/single_instance.h"

namespace {

// The argument list as logs have always shown it: ['tellwise', '--tray'].
std::string argument_list(int argc, char** argv) {
    std::string out = "[";
    for (int i = 0; i < argc; ++i) {
        if (i) out += ", ";
        out += "'" + std::string(argv[i]) + "'";
    }
    return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tellwise;
    init_logging();
    Logger& log = get_logger("tellwise.run");
    log.info("Tellwise launcher started with args: " + argument_list(argc, argv));
    log.info(std::string("Runtime: GCC ") + __VERSION__ + ", C++" + std::to_string(__cplusplus / 100 % 100));
    log.info("Log files at: " + get_log_path().string());

    if (!check_single_instance()) {
        log.warning("Another Tellwise instance is already running - exiting");
        show_already_running_dialog();
        return 1;
    }
    try {
        TellwiseSettings& settings = get_settings();
        log.info("Settings loaded from " + get_settings_manager().path().string() + " (skin '" +
                 settings.ui_skin.get() + "', model '" + settings.whisper_model.get() + "')");
        std::printf("Tellwise %s is set up: settings, logs and the data folder are in %s.\n"
                    "No front end is built into this version yet.\n",
                    APP_VERSION, get_data_dir().c_str());
    } catch (const std::exception& e) {
        log.error(std::string("Fatal error in main: ") + e.what());
        throw;
    }
    return 0;
}
