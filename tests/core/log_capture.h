#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "core/logging_config.h"

namespace tellwise::test {

// Collects formatted lines while it is attached to the process's log system.
class LogCapture : public LogSink {
public:
    explicit LogCapture(LogLevel level = LogLevel::DEBUG) : LogSink(level) {}
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    int emergency_fd() const override { return -1; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Attaches a capture for the scope of a test (and detaches every sink after).
class ScopedLogCapture {
public:
    ScopedLogCapture() : capture_(std::make_shared<LogCapture>()) { log_system().add_sink(capture_); }
    ~ScopedLogCapture() { log_system().clear_sinks(); }
    LogCapture& operator*() { return *capture_; }
    LogCapture* operator->() { return capture_.get(); }

private:
    std::shared_ptr<LogCapture> capture_;
};

}  // namespace tellwise::test
