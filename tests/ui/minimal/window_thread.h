#pragma once
// Running minimal windows in a test program. Tcl keeps notifier state per
// thread, and a process normally shows its window on one thread for its whole
// life: every window of the program runs on window_thread(), one after the
// other.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "ui/minimal/minimal_window.h"

namespace tellwise::test {

class WindowThread {
public:
    WindowThread() : thread_([this] { loop(); }) {}
    ~WindowThread() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    // Runs `job` there; the returned future is ready once it has returned.
    std::future<void> run(std::function<void()> job) {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
        auto future = task->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([task] { (*task)(); });
        }
        changed_.notify_all();
        return future;
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    std::thread thread_;
};

// Never joined: the first thread of the program that meets Qt is Qt's main
// thread, and Qt's per-thread data of its main thread must not be torn down
// before the process ends.
inline WindowThread& window_thread() {
    static WindowThread* const thread = new WindowThread;
    return *thread;
}

// Polls `read` until it gives `expected` or the time is up; returns the last value.
inline std::string wait_for_value(const std::function<std::optional<std::string>()>& read, const std::string& expected,
                                  std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    std::string last = "<no answer>";
    wait_until(
        [&] {
            if (auto value = read()) last = *value;
            return last == expected;
        },
        timeout, 50ms);
    return last;
}

// One window run on window_thread(); closed (and waited for) at the end.
class RunningWindow {
public:
    explicit RunningWindow(MinimalWindow& window) : window_(window) {}
    ~RunningWindow() {
        if (ran_.valid()) {
            window_.request_close();
            ran_.wait();
        }
    }
    bool open(std::chrono::milliseconds timeout) {
        ran_ = window_thread().run([this] { code_ = window_.run(); });
        return window_.wait_until_running(timeout);
    }
    void wait_until_closed() {
        ran_.wait();
        ran_ = {};
    }
    int code() const { return code_; }

private:
    MinimalWindow& window_;
    std::future<void> ran_;
    int code_ = -1;
};

}  // namespace tellwise::test
