#pragma once
// Crash reports for whatever escapes the main thread: an uncaught exception
// (std::terminate) or a fatal fault (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS).
// Each writes crash_dumps/crash_YYYYMMDD_HHMMSS.log in the data folder, logs
// the trace on "tellwise.CRASH", and then lets the process end as it would
// have without us.
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/logging_config.h"

namespace tellwise {

// Installs the crash handler and, when a front end has provided one, the
// toolkit's message handler. Calling again re-installs the same handlers.
void install_crash_handler();
inline void install_exception_hook() { install_crash_handler(); }

// setup_logging + install_crash_handler + the banner; returns "tellwise.init".
Logger& init_logging();

// The hook for a GUI toolkit (Qt) to route its own diagnostics into the logs.
// The installer runs inside install_crash_handler and returns true once its
// handler is in place; it typically forwards messages to log_qt_message.
void set_toolkit_message_handler_installer(std::function<bool()> installer);

enum class QtMessageKind { DEBUG, INFO, WARNING, CRITICAL, FATAL };
// Logs a toolkit message on "tellwise.qt" with the level and prefix of its kind.
void log_qt_message(QtMessageKind kind, std::string_view message, const char* file, int line);

// The crash folder in the data folder.
std::filesystem::path get_crash_dump_path();

// Writes a crash report for an error and returns its path (throws on
// failure). The trace is written as given.
std::filesystem::path write_crash_report(std::string_view type_name, std::string_view message,
                                         std::string_view trace);

// Type name and message of an exception, for reports and logs.
struct ExceptionDescription {
    std::string type_name;
    std::string message;
};
ExceptionDescription describe_exception(const std::exception_ptr& error);

// For the body of a background thread: runs fn; an exception that escapes it
// ends only this thread, with its description written to standard error, as
// background threads never reach the crash handler.
void run_thread_guarded(std::string_view thread_name, const std::function<void()>& fn);

}  // namespace tellwise
