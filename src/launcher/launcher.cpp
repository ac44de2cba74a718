/*
 * Turns a command line into a running front end and its result into a process exit status. Control
 * goes from run_as_main, the outer catch, through run, which does the single-instance check and
 * the transcriber binding, to dispatch, which starts the tray or the minimal window directly and
 * sends the other choices through windowed. The skin options travel by way of the settings:
 * dispatch stores and saves ui_skin, and windowed reads it back to decide what can open. Failures
 * are thrown, logged in run, and turned into a crash report and status 1 only in run_as_main.
 */
#include "launcher/launcher.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "ai/transcriber_binding.h"
#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "core/single_instance.h"
#include "platform/fatal_signals.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.run");
}

// The argument list as the logs show it: ['tellwise', '--tray'].
std::string argument_list(const std::vector<std::string>& argv) {
    std::string out = "[";
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ", ";
        // Quotes inside an argument are not escaped, so the result is for reading and cannot be
        // parsed back reliably.
        out += "'" + argv[i] + "'";
    }
    return out + "]";
}

// The save's own error names each step ("[Errno 28] cannot write ..."); the
// user's one line needs only which file and why.
void save_skin_choice(SettingsManager& manager) {
    try {
        manager.save();
    } catch (const std::system_error& e) {
        log().error(fmt::format("Saving the skin choice failed: {}", e.what()));
        // Keeps the original error code, so what() still ends with the system's reason after the
        // file name. Exceptions of other types pass through unchanged.
        throw std::system_error(e.code(), "cannot save the settings file " + manager.path().string());
    }
}

}  // namespace

FrontEnd choose_front_end(const std::vector<std::string>& arguments) {
    const auto has = [&](const char* option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    // The order of these tests sets the precedence, not the order on the line: {"--frost",
    // "--tray"} gives TRAY.
    if (has("--tray")) return FrontEnd::TRAY;
    if (has("--minimal")) return FrontEnd::MINIMAL;
    if (has("--frost")) return FrontEnd::FROST;
    if (has("--default-ui")) return FrontEnd::DEFAULT_UI;
    return FrontEnd::FROM_SETTINGS;
}

int Launcher::run(int argc, char** argv) const {
    return run(std::vector<std::string>(argv, argv + argc));
}

int Launcher::run(const std::vector<std::string>& argv) const {
    log().info("Tellwise launcher started with args: " + argument_list(argv));
    // __cplusplus has the form yyyymm: 202002 / 100 is 2020, and 2020 % 100 prints as C++20.
    log().info(std::string("Runtime: GCC ") + __VERSION__ + ", C++" + std::to_string(__cplusplus / 100 % 100));
    log().info("Log files at: " + get_log_path().string());

    // The namespace qualifier is needed because the plain name would find the std::function
    // member, which is empty in this branch.
    const bool may_run = check_single_instance ? check_single_instance() : tellwise::check_single_instance();
    if (!may_run) {
        log().warning("Another Tellwise instance is already running - exiting");
        if (show_already_running) {
            show_already_running();
        } else {
            show_already_running_dialog();
        }
        return 1;
    }

    // Spoken rewrite commands reach the transcriber only through this
    // binding; the AI module itself loads on the first command.
    ai::install_transcriber_binding();

    // An empty argv has no program name to skip, and begin() + 1 would then be out of range; the
    // empty list leads to FROM_SETTINGS.
    const std::vector<std::string> arguments(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    try {
        return dispatch(choose_front_end(arguments));
    } catch (...) {
        const ExceptionDescription error = describe_exception(std::current_exception());
        log().error(fmt::format("Fatal error in main: {}", error.message.empty() ? error.type_name : error.message));
        // Rethrows the same exception, so run_as_main can still describe its type and message.
        throw;
    }
}

int Launcher::run_as_main(int argc, char** argv) const {
    try {
        return run(argc, argv);
    } catch (...) {
        const ExceptionDescription error = describe_exception(std::current_exception());
        std::string message = error.message.empty() ? error.type_name : error.message;
        // Only this copy is flattened, to keep the standard error output on one line; the crash
        // report gets the message with its line breaks.
        std::replace(message.begin(), message.end(), '\n', ' ');
        Logger& crash = get_logger("tellwise.CRASH");
        std::string where;
        try {
            std::error_code ec;  // the data folder may not exist yet this early
            std::filesystem::create_directories(get_crash_dump_path(), ec);
            const std::filesystem::path report =
                write_crash_report(error.type_name, error.message, platform::current_stack_trace(0));
            crash.critical("Crash dump saved: " + report.string());
            where = " (crash report: " + report.string() + ")";
        } catch (const std::exception& e) {
            // A report that cannot be written must not hide the first error: where stays empty,
            // and the message and status 1 still follow.
            crash.error(std::string("Failed to save crash dump: ") + e.what());
        }
        std::fprintf(stderr, "tellwise: fatal error: %s%s\n", message.c_str(), where.c_str());
        std::fflush(stderr);
        return 1;
    }
}

int Launcher::dispatch(FrontEnd front_end) const {
    SettingsManager& manager = settings ? *settings : get_settings_manager();
    switch (front_end) {
        case FrontEnd::TRAY:
            log().info("Starting in system tray mode");
            // Tested first because calling an empty std::function would throw bad_function_call,
            // which does not say which front end is absent.
            if (!run_tray) throw std::logic_error("the tray front end is not part of this build");
            return run_tray();
        case FrontEnd::MINIMAL:
            if (!run_minimal) throw std::logic_error("the minimal window is not part of this build");
            return run_minimal();
        case FrontEnd::FROST:
            log().info("Starting with Frost UI (forced)");
            // Must be set before windowed runs, which reads the skin from this same manager.
            manager.settings().ui_skin = "frost";
            save_skin_choice(manager);  // a failed write ends the start-up: the choice must persist
            return windowed();
        case FrontEnd::DEFAULT_UI:
            manager.settings().ui_skin = "default";
            save_skin_choice(manager);
            return windowed();
        case FrontEnd::FROM_SETTINGS:
            log().info("Starting UI with splash screen (based on settings)");
            return windowed();
    }
    // Reached only by a value outside the enumerators, which is treated like FROM_SETTINGS.
    return windowed();
}

int Launcher::windowed() const {
    SettingsManager& manager = settings ? *settings : get_settings_manager();
    const bool frost = manager.settings().ui_skin.get() == "frost";
    // With a splash start-up set and has_frost false, "default" opens here while "frost" falls
    // through to the minimal window. The stored skin is left as it is.
    if (run_with_splash && (!frost || has_frost)) return run_with_splash();
    log().info("UI skin from settings: '" + manager.settings().ui_skin.get() + "'");
    if (run_with_splash)
        log().warning("The frost skin is not part of this build yet - starting the minimal window instead");
    else
        log().warning("The windowed skins are not part of this build yet - starting the minimal window instead");
    if (!run_minimal) throw std::logic_error("the minimal window is not part of this build");
    return run_minimal();
}

}  // namespace tellwise
