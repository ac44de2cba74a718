/*
 * Turns a logger call into one formatted line and hands it to each output that accepts its level.
 * A logger first tests the level against its own threshold or the root's, then passes a record to
 * the process-wide system, which formats it once and calls the sinks under a shared lock. File
 * sinks count their bytes and rotate before a line would reach the limit. A second path serves
 * crashes: it reads a lock-free table of the same sinks and writes to their descriptors directly,
 * so changes to the sink list must keep that table in step. Setup clears the sinks, adds the new
 * ones and then logs a banner through them.
 */
#include "core/logging_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "core/paths.h"
#include "core/signal_safe_text.h"
#include "platform/fatal_signals.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

constexpr std::size_t LEVEL_WIDTH = 8;
// A minimum, not a limit: "tellwise.engine" has 15 characters and gets 10 spaces, while a name
// longer than 25 is written whole and pushes the message to the right.
constexpr std::size_t NAME_WIDTH = 25;
const std::string RULE(70, '=');

// The text users know from other tools: "[Errno 13] Permission denied: '/x'".
std::system_error os_error(int err, const fs::path& path) {
    return std::system_error(err, std::generic_category(),
                             "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" +
                                 path.string() + "'");
}

// A log write that fails must not take the caller down: it gives up quietly.
using platform::write_fully;

// The crash path's counterpart of the prefix built in format_log_line. The two must keep the same
// columns, or crash lines will not line up with the rest of the log.
void add_line_prefix(detail::FixedText& t, const detail::CivilTime& when, LogLevel level, const char* logger) {
    detail::add_log_time(t, when);
    t.add(" | ").add_padded(level_name(level), LEVEL_WIDTH).add(" | ").add_padded(logger, NAME_WIDTH).add(" | ");
}

}  // namespace

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
        case LogLevel::CRITICAL: return "CRITICAL";
        default: return "NOTSET";
    }
}

std::string format_log_line(const LogRecord& r) {
    char prefix[256];
    detail::FixedText head(prefix, sizeof prefix);
    detail::add_log_time(head, detail::local_civil_time(r.time));
    head.add(" | ").add_padded(level_name(r.level), LEVEL_WIDTH).add(" | ");
    std::string line(head.c_str(), head.size());
    // Name and message are views without a terminating null, so they are appended by length to the
    // string; this also keeps them clear of the fixed prefix buffer, whatever their size.
    line += r.logger;
    if (r.logger.size() < NAME_WIDTH) line.append(NAME_WIDTH - r.logger.size(), ' ');
    line += " | ";
    line += r.message;
    if (static_cast<int>(r.level) >= static_cast<int>(LogLevel::WARNING) && r.where.file_name()[0] != '\0') {
        line += " [";
        line += fs::path(r.where.file_name()).filename().string();
        line += ':';
        line += std::to_string(r.where.line());
        line += ']';
    }
    return line;
}

// --- sinks -----------------------------------------------------------------

void StreamSink::write(std::string_view line) {
    // Line and break are joined first so that both go out in one call under the lock. The
    // descriptor is borrowed: this sink never closes it.
    std::string data(line);
    data += '\n';
    std::lock_guard lock(mutex_);
    write_fully(fd_, data.data(), data.size());
}

RotatingFileSink::RotatingFileSink(fs::path path, std::uint64_t max_bytes, int backup_count, LogLevel level)
    : LogSink(level), path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open_file();
}

RotatingFileSink::~RotatingFileSink() {
    if (fd_ >= 0) ::close(fd_.load());
}

int RotatingFileSink::emergency_fd() const { return fd_; }

void RotatingFileSink::open_file() {
    // O_APPEND places each write at the end of the file, including those the crash path makes
    // through the same descriptor. O_CLOEXEC keeps the log from being inherited by programs
    // started later.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw os_error(errno, path_);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path_);
    }
    fd_ = fd;
    // Starting from the existing size makes text from earlier runs count towards the limit.
    size_ = static_cast<std::uint64_t>(st.st_size);
}

// Called from write with mutex_ held. The descriptor is swapped for -1 before it is closed, so a
// crash path asking during the rotation skips this file instead of using a closed number.
void RotatingFileSink::rotate() {
    // A rename that fails (file held open elsewhere) leaves the old file in
    // place; logging goes on into it rather than being lost.
    ::close(fd_.exchange(-1));
    std::error_code ec;
    // Runs from the oldest backup down, because each rename replaces its target. With 3 backups,
    // .2 becomes .3, then .1 becomes .2, and the live file becomes .1 below; the other direction
    // would overwrite .2 before it was moved.
    for (int i = backup_count_ - 1; i >= 1; --i) {
        fs::path src = path_.string() + "." + std::to_string(i);
        fs::path dst = path_.string() + "." + std::to_string(i + 1);
        if (fs::exists(src, ec)) fs::rename(src, dst, ec);
    }
    if (backup_count_ > 0) fs::rename(path_, path_.string() + ".1", ec);
    try {
        open_file();
    } catch (const std::exception& e) {
        // Goes straight to standard error because mutex_ is held here: a logged warning would come
        // back to write and wait for the same lock. fd_ stays at -1, so write drops later lines
        // for this sink while the others carry on.
        std::fprintf(stderr, "WARNING: Could not reopen log file after rotation: %s\n", e.what());
    }
}

void RotatingFileSink::write(std::string_view line) {
    // The break is added before the size check so that it counts. With a limit of 100 and 90 bytes
    // in the file, a 9-character line would make 100 and rotates first, while an 8-character line
    // is still appended. A limit of 0 turns rotation off.
    std::string data(line);
    data += '\n';
    std::lock_guard lock(mutex_);
    // An empty file is never rotated, so one over-long line cannot make the
    // file rotate on every write.
    if (fd_ >= 0 && max_bytes_ > 0 && size_ > 0 && size_ + data.size() >= max_bytes_) rotate();
    if (fd_ < 0) return;
    write_fully(fd_, data.data(), data.size());
    size_ += data.size();
}

// --- the system ------------------------------------------------------------

void LogSystem::add_sink(std::shared_ptr<LogSink> sink) {
    std::unique_lock lock(mutex_);
    sinks_.push_back(std::move(sink));
    refresh_emergency_table();
}

void LogSystem::clear_sinks() {
    std::unique_lock lock(mutex_);
    // Zeroed before the sinks are released, so that a crash path starting after this finds no
    // pointers to destroyed sinks.
    emergency_count_ = 0;
    sinks_.clear();
}

std::vector<std::shared_ptr<LogSink>> LogSystem::sinks() const {
    std::shared_lock lock(mutex_);
    return sinks_;
}

// The caller holds mutex_ exclusively. Sinks beyond the table's size still get normal lines but
// none from emergency_write.
void LogSystem::refresh_emergency_table() {
    std::size_t n = 0;
    for (const auto& s : sinks_) {
        if (n == MAX_EMERGENCY_SINKS) break;
        emergency_sinks_[n] = s.get();
        ++n;
    }
    // Stored last, so a newly counted slot already holds its pointer.
    emergency_count_ = n;
}

// Formatting happens before the lock is taken. The lock is shared, so threads can dispatch at once
// and each sink's own mutex orders the lines; a sink must not call add_sink or clear_sinks from
// its write, as those wait for this lock to be released.
void LogSystem::dispatch(const LogRecord& record) {
    const std::string line = format_log_line(record);
    std::shared_lock lock(mutex_);
    if (sinks_.empty()) {
        // Like a logging system with no handlers yet: problems are not lost.
        if (static_cast<int>(record.level) >= static_cast<int>(LogLevel::WARNING)) {
            std::string data = line + "\n";
            write_fully(STDERR_FILENO, data.data(), data.size());
        }
        return;
    }
    for (const auto& sink : sinks_)
        if (sink->accepts(record.level)) sink->write(line);
}

// Only the sinks' levels are applied here; logger thresholds are not consulted.
void LogSystem::emergency_write(LogLevel level, const char* logger, const char* message) {
    static char buffer[65536];  // one crash at a time; the crash path serialises
    detail::FixedText t(buffer, sizeof buffer);
    add_line_prefix(t, detail::local_civil_time_now(), level, logger);
    t.add(message).add('\n');
    const std::size_t n = emergency_count_.load();
    for (std::size_t i = 0; i < n; ++i) {
        LogSink* sink = emergency_sinks_[i].load();
        if (!sink || !sink->accepts(level)) continue;
        const int fd = sink->emergency_fd();
        if (fd >= 0) write_fully(fd, t.c_str(), t.size());
    }
}

LogSystem& log_system() {
    static LogSystem system;
    return system;
}

// --- loggers ---------------------------------------------------------------

namespace {

struct LoggerRegistry {
    std::mutex mutex;
    // Loggers are held by pointer and never erased, so references handed out by get_logger stay
    // valid while the map grows.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

LoggerRegistry& registry() {
    static LoggerRegistry r;
    return r;
}

}  // namespace

Logger& root_logger() {
    static Logger root("root");
    return root;
}

// Only the root is consulted for an unset level, not the dotted parents: a level set on "tellwise"
// does not affect "tellwise.engine". On the root itself NOTSET lets every level through.
bool Logger::enabled_for(LogLevel level) const {
    int threshold = level_.load();
    if (threshold == 0 && this != &root_logger()) threshold = static_cast<int>(root_logger().level());
    return static_cast<int>(level) >= threshold;
}

void Logger::log(LogLevel level, std::string_view message, std::source_location where) const {
    if (!enabled_for(level)) return;
    LogRecord r;
    // The record only borrows name and message, which is enough because dispatch finishes before
    // this call returns.
    r.logger = name_;
    r.level = level;
    r.message = message;
    r.where = where;
    r.time = std::time(nullptr);
    log_system().dispatch(r);
}

Logger& get_logger(std::string_view name) {
    // The dot is part of the test: "engine" becomes "tellwise.engine" and "tellwise.qt" stays, but
    // "tellwise2" becomes "tellwise.tellwise2". Asking for "root" gives "tellwise.root", not the
    // root logger.
    std::string full = (name == "tellwise" || name.starts_with("tellwise.")) ? std::string(name)
                                                                            : "tellwise." + std::string(name);
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.loggers.find(full);
    if (it == reg.loggers.end()) it = reg.loggers.emplace(full, std::make_unique<Logger>(full)).first;
    return *it->second;
}

fs::path get_log_path() { return get_data_dir() / "logs"; }

Logger& setup_logging(LogLevel level) {
    static std::mutex mutex;
    static bool done = false;
    std::lock_guard lock(mutex);
    Logger& root = root_logger();
    if (done) return root;

    // The given level is the root threshold, applied before the sinks' own. Passing WARNING would
    // keep INFO lines out of the main log whatever file_level says.
    root.set_level(level);
    LogSystem& system = log_system();
    system.clear_sinks();

    const fs::path data = get_data_dir();
    for (const char* sub : {"logs", "crash_dumps", "recordings_backup"}) {
        std::error_code ec;
        // A failure is ignored here; if the logs folder is missing, opening the files below fails
        // and is reported there.
        fs::create_directories(data / sub, ec);
    }
    const fs::path logs = get_log_path();
    const LogLevel file_level = is_frozen() ? LogLevel::INFO : LogLevel::DEBUG;

    // Added first and outside the try blocks, so the console still works when neither file can be
    // opened.
    system.add_sink(std::make_shared<StreamSink>(STDOUT_FILENO, LogLevel::INFO));
    const fs::path main_log = logs / "tellwise.log";
    const fs::path error_log = logs / "errors.log";
    try {
        system.add_sink(std::make_shared<RotatingFileSink>(main_log, MAIN_LOG_MAX_BYTES, LOG_BACKUP_COUNT, file_level));
    } catch (const std::exception& e) {
        std::printf("WARNING: Could not create main log file: %s\n", e.what());
        std::fflush(stdout);
    }
    try {
        // Opened in its own try, so one file can fail without the other. Errors go to both files,
        // as the main log accepts them too.
        system.add_sink(std::make_shared<RotatingFileSink>(error_log, ERROR_LOG_MAX_BYTES, LOG_BACKUP_COUNT, LogLevel::ERROR));
    } catch (const std::exception& e) {
        std::printf("WARNING: Could not create error log file: %s\n", e.what());
        std::fflush(stdout);
    }

    // The banner has to follow the sinks: with none registered, dispatch discards INFO lines.
    Logger& startup = get_logger("tellwise.startup");
    startup.info(RULE);
    startup.info(std::string("TELLWISE STARTING - ") + (is_frozen() ? "PRODUCTION" : "DEVELOPMENT") + " MODE");
    startup.info(RULE);
    startup.info(std::string("Log level:   ") + level_name(file_level) + " (file), INFO (console)");
    startup.info("Main log:    " + main_log.string());
    startup.info("Error log:   " + error_log.string());
    startup.info("Max size:    5MB x 3 files (15MB total)");
    startup.info(RULE);
    // Set only at the end, so if an exception leaves this function earlier, the next call starts
    // over and clear_sinks removes what was half set up.
    done = true;
    return root;
}

}  // namespace tellwise
