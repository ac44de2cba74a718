#pragma once
// Named loggers writing whole lines to the console, a rotating main log and a
// rotating error log in the data folder.
//
//   auto& log = tellwise::get_logger("engine");          // "tellwise.engine"
//   log.info("Recording started");
//   log.warning(fmt::format("Slow block: {:.1f} ms", ms));   // gets " [file.cpp:42]"
//
// Every function here is thread-safe. Lines from different threads never mix
// within a line.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

enum class LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* level_name(LogLevel level);

struct LogRecord {
    std::string_view logger;
    LogLevel level = LogLevel::INFO;
    std::string_view message;
    std::source_location where;
    std::time_t time = 0;
};

// "2026-12-15 08:18:09 | WARNING  | tellwise.engine           | text [engine.cpp:42]"
// (no line break). The source suffix is added for WARNING and above.
std::string format_log_line(const LogRecord& record);

// An output for log lines. Each sink writes whole lines under its own lock.
class LogSink {
public:
    explicit LogSink(LogLevel level) : level_(level) {}
    virtual ~LogSink() = default;
    LogLevel level() const { return level_; }
    bool accepts(LogLevel l) const { return static_cast<int>(l) >= static_cast<int>(level_); }
    // `line` has no line break; the sink adds it.
    virtual void write(std::string_view line) = 0;
    // The file descriptor the crash path may write to without locking, or -1.
    virtual int emergency_fd() const = 0;

private:
    LogLevel level_;
};

// Lines to an already open descriptor (standard output for the console).
class StreamSink final : public LogSink {
public:
    StreamSink(int fd, LogLevel level) : LogSink(level), fd_(fd) {}
    void write(std::string_view line) override;
    int emergency_fd() const override { return fd_; }

private:
    std::mutex mutex_;
    int fd_;
};

// A log file that is rotated before a line would make it reach max_bytes:
// name.2 -> name.3 (the old .3 goes), name.1 -> name.2, name -> name.1, and
// a new empty file.
class RotatingFileSink final : public LogSink {
public:
    // Throws std::system_error (text like "[Errno 21] Is a directory: '…'")
    // if the file cannot be opened for appending.
    RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes, int backup_count, LogLevel level);
    ~RotatingFileSink() override;
    void write(std::string_view line) override;
    int emergency_fd() const override;
    const std::filesystem::path& path() const { return path_; }

private:
    void open_file();
    void rotate();

    std::mutex mutex_;
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backup_count_;
    std::atomic<int> fd_{-1};
    std::uint64_t size_ = 0;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // NOTSET means "as the root logger".
    void set_level(LogLevel level) { level_ = static_cast<int>(level); }
    LogLevel level() const { return static_cast<LogLevel>(level_.load()); }
    bool enabled_for(LogLevel level) const;

    void log(LogLevel level, std::string_view message,
             std::source_location where = std::source_location::current()) const;
    void debug(std::string_view m, std::source_location w = std::source_location::current()) const { log(LogLevel::DEBUG, m, w); }
    void info(std::string_view m, std::source_location w = std::source_location::current()) const { log(LogLevel::INFO, m, w); }
    void warning(std::string_view m, std::source_location w = std::source_location::current()) const { log(LogLevel::WARNING, m, w); }
    void error(std::string_view m, std::source_location w = std::source_location::current()) const { log(LogLevel::ERROR, m, w); }
    void critical(std::string_view m, std::source_location w = std::source_location::current()) const { log(LogLevel::CRITICAL, m, w); }

private:
    std::string name_;
    std::atomic<int> level_{0};
};

// The set of outputs every logger writes to (the root logger's handlers).
class LogSystem {
public:
    void add_sink(std::shared_ptr<LogSink> sink);
    void clear_sinks();
    std::vector<std::shared_ptr<LogSink>> sinks() const;

    // Formats once and hands the line to every sink that accepts its level.
    // With no sinks at all, WARNING and above still reach standard error.
    void dispatch(const LogRecord& record);

    // For the crash path: formats into a fixed buffer and writes straight to
    // the sinks' descriptors, without locks or allocation (signal-safe).
    void emergency_write(LogLevel level, const char* logger, const char* message);

private:
    static constexpr std::size_t MAX_EMERGENCY_SINKS = 8;
    void refresh_emergency_table();

    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<LogSink>> sinks_;
    // The sinks again, readable from a signal handler without the lock
    // (sinks_ keeps them alive).
    std::atomic<LogSink*> emergency_sinks_[MAX_EMERGENCY_SINKS] = {};
    std::atomic<std::size_t> emergency_count_{0};
};

LogSystem& log_system();

// Main log limits.
inline constexpr std::uint64_t MAIN_LOG_MAX_BYTES = 5'242'880;
inline constexpr std::uint64_t ERROR_LOG_MAX_BYTES = 2'097'152;
inline constexpr int LOG_BACKUP_COUNT = 3;

// Configures the outputs once per process; later calls return at once.
// Returns the root logger.
Logger& setup_logging(LogLevel level = LogLevel::DEBUG);

// The logger of that name, "tellwise." put in front unless already there.
// The same name always gives the same object.
Logger& get_logger(std::string_view name);
Logger& root_logger();

// The logs folder in the data folder.
std::filesystem::path get_log_path();

}  // namespace tellwise
