#pragma once
// Collects what this process writes to standard output (the live
// transcriber's diagnostic lines) while the object lives, and passes it on to
// the real standard output as well.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tellwise::test {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const;
    int count(const std::string& needle) const;
    // True once `needle` has been written `times` times, false after `timeout`.
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout, int times = 1) const;

private:
    void read_loop();

    int saved_fd_ = -1;
    int read_fd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string text_;
    std::thread reader_;
};

}  // namespace tellwise::test
