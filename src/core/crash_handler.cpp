/*
 * Records a crash in a report file and in the log, by two separate routes. An uncaught exception
 * reaches on_terminate, which may allocate and use the normal logger; a fatal signal reaches
 * on_fatal_fault, which keeps to fixed buffers and plain system calls. Both share the code that
 * opens the report and writes its head and tail, and g_crash_in_progress lets only the first of
 * them report. install_crash_handler fills the global strings before it installs either handler,
 * and init_logging sets up logging before that, since the installation itself logs.
 */
#include "core/crash_handler.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "core/paths.h"
#include "core/signal_safe_text.h"
#include "platform/fatal_signals.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

constexpr std::size_t RULE_WIDTH = 70;
// The frame array lies on the signal handler's stack: 64 pointers take 512 bytes in a 64-bit
// build.
constexpr std::size_t MAX_FRAMES = 64;

// Filled in by install_crash_handler, read by the signal path (which may not
// allocate or look anything up).
char g_crash_dir[4096];
// Stays empty until install_crash_handler runs, as does g_platform; a report written earlier has
// blanks on those two lines.
char g_runtime[160];
char g_platform[32];

// Set by the first crash path to run; a second fault (abort() at the end of
// the terminate path, or a fault inside the handler) then goes straight to
// the default handling instead of writing a second report.
std::atomic<bool> g_crash_in_progress{false};

// Set once at installation; on_terminate passes control on to it after reporting.
std::terminate_handler g_previous_terminate = nullptr;

std::mutex g_toolkit_mutex;
std::function<bool()> g_toolkit_installer;

void write_text(int fd, const detail::FixedText& t) { platform::write_fully(fd, t.c_str(), t.size()); }

void copy_c_string(char* dst, std::size_t cap, const std::string& src) {
    // Cuts `src` to fit and leaves room for the final zero: a 32-byte buffer takes at most 31
    // bytes. `cap` must be at least 1, or cap - 1 wraps round.
    std::size_t n = std::min(cap - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

std::string demangle(const char* mangled) {
    int status = 0;
    // Turns "St13runtime_error" into "std::runtime_error" in a buffer from malloc, hence the free
    // below, which accepts null. A name that cannot be decoded is returned as it is. This
    // allocates, so the signal path must not call it.
    char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && out) ? out : mangled;
    std::free(out);
    return name;
}

// Opens a new report file for writing and reading; path_out receives its
// path. Signal-safe. Returns -1 with errno set on failure.
int open_report_file(char* path_out, std::size_t cap, const detail::CivilTime& when) {
    ::mkdir(g_crash_dir, 0755);  // normally there already; errors show at open
    // Tries the plain name, then the suffixes _2 to _99. The name is built in path_out itself, so
    // after a failure the caller still has the last one tried for its message.
    for (unsigned attempt = 1; attempt < 100; ++attempt) {
        detail::FixedText path(path_out, cap);
        path.add(g_crash_dir).add("/crash_");
        detail::add_compact_time(path, when);
        if (attempt > 1) path.add('_').add_uint(attempt);  // two crashes in one second keep both
        path.add(".log");
        // O_EXCL makes the test for an existing file and its creation one step, so two processes
        // cannot take the same name. Read access is needed because the signal path reads the trace
        // back.
        int fd = ::open(path_out, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name already taken is worth another try; any other error would meet the next name
        // too.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void write_report_head(int fd, const detail::CivilTime& when, const char* type, const char* message) {
    // Static to keep 8 KB off the stack, which may be nearly used up in a signal handler.
    static char buffer[8192];
    detail::FixedText t(buffer, sizeof buffer);
    t.add('=', RULE_WIDTH).add('\n').add("TELLWISE CRASH REPORT\n").add('=', RULE_WIDTH).add("\n\n");
    t.add("Time:      ");
    detail::add_iso_time(t, when);
    t.add('\n');
    t.add("Runtime:   ").add(g_runtime).add('\n');
    t.add("Platform:  ").add(g_platform).add('\n');
    t.add("Exception: ").add(type).add('\n');
    // The head so far must go out before the message, which is written straight to the file past
    // this buffer.
    write_text(fd, t);
    // The message may be long; write it without the buffer's limit.
    platform::write_fully(fd, "Message:   ", 11);
    platform::write_fully(fd, message, std::strlen(message));
    t.clear();
    t.add("\n\n").add('-', RULE_WIDTH).add('\n').add("FULL TRACEBACK:\n").add('-', RULE_WIDTH).add("\n\n");
    write_text(fd, t);
}

void write_report_tail(int fd) {
    char buffer[128];
    detail::FixedText t(buffer, sizeof buffer);
    t.add('\n').add('=', RULE_WIDTH).add('\n');
    write_text(fd, t);
}

std::string rule(char c) { return std::string(RULE_WIDTH, c); }

void log_crash_block(std::string_view type, std::string_view message, std::string_view trace) {
    // Uses the normal logger and builds strings, so only handle_crash calls it; the signal path
    // has its own version of these lines.
    Logger& log = get_logger("tellwise.CRASH");
    log.critical(rule('!'));
    log.critical("UNHANDLED EXCEPTION - APPLICATION CRASHED!");
    log.critical(rule('!'));
    log.critical("Exception Type: " + std::string(type));
    log.critical("Exception Msg:  " + std::string(message));
    log.critical("Full Traceback:\n" + std::string(trace));
}

// Normal (non-signal) context: log, write the report, say where it is.
void handle_crash(const std::string& type, const std::string& message, const std::string& trace) {
    // Logged before the report is written, so the trace is not lost when the file cannot be
    // created.
    log_crash_block(type, message, trace);
    Logger& log = get_logger("tellwise.CRASH");
    try {
        fs::path path = write_crash_report(type, message, trace);
        log.critical("Crash dump saved: " + path.string());
        std::printf("\n*** CRASH DUMP SAVED: %s ***\n\n", path.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        log.error(std::string("Failed to save crash dump: ") + e.what());
    }
}

void on_terminate() {
    // A second entry, from another thread or from a failure while reporting, aborts at once. The
    // SIGABRT then reaches on_fatal_fault, which finds the flag set and returns.
    if (g_crash_in_progress.exchange(true)) std::abort();
    ExceptionDescription d;
    // Set when an uncaught exception brought us here; empty when terminate was called for another
    // reason, such as destroying a thread that is still joinable.
    if (auto error = std::current_exception()) {
        d = describe_exception(error);
    } else {
        d = {"std::terminate", "terminate called without an active exception"};
    }
    handle_crash(d.type_name, d.message, platform::current_stack_trace(1));
    // The runtime's own handler prints its line and aborts; our SIGABRT
    // handler sees the crash is already reported.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// Signal context: fixed buffers and write(2) only.
void on_fatal_fault(const platform::FatalFault& fault) {
    if (g_crash_in_progress.exchange(true)) return;
    void* frames[MAX_FRAMES];
    // Of 20 frames the 3 dropped below leave 17. With fewer than 3 captured, the min keeps count -
    // skip at zero instead of letting it wrap round.
    std::size_t count = platform::capture_stack(frames, MAX_FRAMES);
    // Drop the capture, this function and the platform's signal entry; the
    // trace starts at the signal trampoline, then the faulting frame.
    const std::size_t skip = std::min<std::size_t>(count, 3);

    // The large buffers in this function are static to spare the stack. They can be, because the
    // flag above lets the body run only once in a process.
    static char message_buf[512];
    detail::FixedText message(message_buf, sizeof message_buf);
    message.add(fault.description);
    // The address is that of the faulting access only for these signals; for one like SIGABRT it
    // would mislead.
    if (fault.code == SIGSEGV || fault.code == SIGBUS)
        message.add(" at address ").add_hex(reinterpret_cast<std::uintptr_t>(fault.address));

    const detail::CivilTime when = detail::local_civil_time_now();
    static char path[4200];
    // Holds the log's copy of the trace, at most 49151 bytes; the report file is not bound by this
    // limit.
    static char trace[49152];
    trace[0] = '\0';
    const int fd = open_report_file(path, sizeof path, when);
    // Kept at once, because the calls that follow may change errno before the failure message is
    // built.
    const int open_errno = errno;
    if (fd >= 0) {
        write_report_head(fd, when, fault.name, message.c_str());
        // The offsets before and after the trace mark its place in the file: from 600 to 5600
        // means 5000 bytes to read back. So the trace is produced once and serves both the report
        // and the log.
        const off_t trace_start = ::lseek(fd, 0, SEEK_CUR);
        platform::write_trace_for_fault(fd, frames + skip, count - skip);
        const off_t trace_end = ::lseek(fd, 0, SEEK_CUR);
        write_report_tail(fd);
        if (trace_start >= 0 && trace_end > trace_start) {
            std::size_t want = std::min<std::size_t>(sizeof trace - 1, static_cast<std::size_t>(trace_end - trace_start));
            // pread leaves the file position alone. If it fails, the trace in the log is empty but
            // the report still has it.
            ssize_t got = ::pread(fd, trace, want, trace_start);
            trace[got > 0 ? got : 0] = '\0';
        }
        ::fsync(fd);
        ::close(fd);
    }

    // Logging comes after the report is synced and closed, so a fault in here no longer costs the
    // report.
    LogSystem& logs = log_system();
    static char line[1024];
    // rule() would allocate a string. The view covers a whole literal, so data() ends in a zero as
    // a C string must.
    const std::string_view bang = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", bang.data());
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", "UNHANDLED EXCEPTION - APPLICATION CRASHED!");
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", bang.data());
    detail::FixedText l(line, sizeof line);
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", l.add("Exception Type: ").add(fault.name).c_str());
    l.clear();
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", l.add("Exception Msg:  ").add(message.c_str()).c_str());
    // Has 48 bytes more than `trace`, enough for the 16-byte heading in front of a full trace and
    // the final zero.
    static char traceback[49200];
    detail::FixedText tb(traceback, sizeof traceback);
    logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", tb.add("Full Traceback:\n").add(trace).c_str());
    l.clear();
    if (fd >= 0) {
        logs.emergency_write(LogLevel::CRITICAL, "tellwise.CRASH", l.add("Crash dump saved: ").add(path).c_str());
        l.clear();
        l.add("\n*** CRASH DUMP SAVED: ").add(path).add(" ***\n\n");
        write_text(STDOUT_FILENO, l);
    } else {
        // `path` is the last name tried.
        l.add("Failed to save crash dump: [Errno ").add_uint(static_cast<unsigned>(open_errno)).add("] cannot create '").add(path).add("'");
        logs.emergency_write(LogLevel::ERROR, "tellwise.CRASH", l.c_str());
    }
}

}  // namespace

// Only names the folder; open_report_file creates it, and just this last level.
fs::path get_crash_dump_path() { return get_data_dir() / "crash_dumps"; }

ExceptionDescription describe_exception(const std::exception_ptr& error) {
    if (!error) return {"", ""};
    try {
        // Rethrowing is the way to look inside an exception_ptr. typeid on the reference gives the
        // type actually thrown, not std::exception. For other types the runtime is asked while the
        // handler is active: a thrown int gives "int" and an empty message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {demangle(typeid(e).name()), e.what()};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? demangle(type->name()) : "unknown exception", ""};
    }
}

fs::path write_crash_report(std::string_view type_name, std::string_view message, std::string_view trace) {
    // Lets a report be written before install_crash_handler has run.
    if (g_crash_dir[0] == '\0') copy_c_string(g_crash_dir, sizeof g_crash_dir, get_crash_dump_path().string());
    const detail::CivilTime when = detail::local_civil_time(std::time(nullptr), 0);
    // Microseconds for the report's time line.
    const detail::CivilTime precise = detail::local_civil_time_now();
    char path[4200];
    const int fd = open_report_file(path, sizeof path, when);
    if (fd < 0) {
        // Saved first, since building the message below could change errno.
        const int err = errno;
        throw std::system_error(err, std::generic_category(),
                                "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
    }
    // The views need not end in a zero, but write_report_head takes C strings.
    const std::string type(type_name), msg(message);
    write_report_head(fd, precise, type.c_str(), msg.c_str());
    platform::write_fully(fd, trace.data(), trace.size());
    // Ends the last trace line, so that the closing rule stands apart from it.
    if (!trace.empty() && trace.back() != '\n') platform::write_fully(fd, "\n", 1);
    write_report_tail(fd);
    ::fsync(fd);
    ::close(fd);
    return path;
}

void install_crash_handler() {
    detail::capture_local_offset();
    // These strings must be ready before the handlers go in, because a fault right afterwards
    // reads them and may not compute them.
    copy_c_string(g_crash_dir, sizeof g_crash_dir, get_crash_dump_path().string());
    // The arithmetic takes the two-digit year out of __cplusplus: 202002 / 100 is 2020, and 2020 %
    // 100 gives 20, shown as "C++20".
    copy_c_string(g_runtime, sizeof g_runtime,
                  std::string("GCC ") + __VERSION__ + ", C++" + std::to_string(__cplusplus / 100 % 100) +
                      ", libstdc++ " + std::to_string(__GLIBCXX__));
    copy_c_string(g_platform, sizeof g_platform, platform::platform_name());

    std::terminate_handler previous = std::set_terminate(on_terminate);
    // On a second call the previous handler is on_terminate itself; storing it would make
    // on_terminate call itself instead of the runtime's handler.
    if (previous != on_terminate) g_previous_terminate = previous;
    platform::install_fatal_fault_handler(on_fatal_fault);

    Logger& startup = get_logger("tellwise.startup");
    startup.info("Crash handler installed - all crashes will be logged");
    std::function<bool()> installer;
    {
        // Copied under the lock but called outside it, so an installer that sets a new one does
        // not deadlock.
        std::lock_guard lock(g_toolkit_mutex);
        installer = g_toolkit_installer;
    }
    if (installer && installer()) startup.info("Qt message handler installed");
}

Logger& init_logging() {
    setup_logging();
    install_crash_handler();
    Logger& log = get_logger("tellwise.init");
    log.info(rule('='));
    log.info("LOGGING SYSTEM FULLY INITIALIZED");
    log.info("  Logs:    " + get_log_path().string());
    log.info("  Crashes: " + get_crash_dump_path().string());
    log.info("  Backups: " + (get_data_dir() / "recordings_backup").string());
    log.info(rule('='));
    return log;
}

void set_toolkit_message_handler_installer(std::function<bool()> installer) {
    std::lock_guard lock(g_toolkit_mutex);
    // Only stored here; install_crash_handler runs it. Set it before init_logging, or it waits
    // until the next installation.
    g_toolkit_installer = std::move(installer);
}

void log_qt_message(QtMessageKind kind, std::string_view message, const char* file, int line) {
    Logger& log = get_logger("tellwise.qt");
    // Built only when Qt names a source file, such as "[main.cpp:42]"; debug and info messages
    // leave it out.
    const std::string location = (file && *file) ? "[" + std::string(file) + ":" + std::to_string(line) + "]" : "";
    const std::string msg(message);
    switch (kind) {
        case QtMessageKind::DEBUG: log.debug("Qt: " + msg); break;
        case QtMessageKind::INFO: log.info("Qt: " + msg); break;
        case QtMessageKind::WARNING: log.warning("Qt: " + msg + " " + location); break;
        case QtMessageKind::CRITICAL: log.error("Qt CRITICAL: " + msg + " " + location); break;
        // Only logs; ending the program is left to the caller.
        case QtMessageKind::FATAL: log.critical("Qt FATAL: " + msg + " " + location); break;
    }
}

void run_thread_guarded(std::string_view thread_name, const std::function<void()>& fn) {
    try {
        // An exception that leaves a thread's function calls std::terminate and ends the whole
        // program. Caught here, it is printed to stderr and only this call ends, without a crash
        // report.
        fn();
    } catch (...) {
        const ExceptionDescription d = describe_exception(std::current_exception());
        // The precision limits the output to the view's length, as its data need not end in a
        // zero.
        std::fprintf(stderr, "Exception in thread %.*s:\n%s: %s\n", static_cast<int>(thread_name.size()),
                     thread_name.data(), d.type_name.c_str(), d.message.c_str());
        std::fflush(stderr);
    }
}

}  // namespace tellwise
