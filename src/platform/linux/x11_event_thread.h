#pragma once
// A thread that owns an X connection and handles its events.
//
// All use of the connection happens on this thread: other threads hand it
// jobs with call(), which runs the job there and waits for it. A job may wait
// for a particular event with wait_for_event(); events that arrive meanwhile
// still go to the handler, so the thread keeps answering the server while it
// waits.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/linux/x11_connection.h"

namespace tellwise::platform {

class X11EventThread {
public:
    using EventHandler = std::function<void(XEvent&)>;
    // Runs on the thread before it exits (the connection is still open).
    using ShutdownHandler = std::function<void()>;

    X11EventThread() = default;
    ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    // Opens a connection and starts the thread. Returns an empty string on
    // success, else why it failed. Does nothing while already running.
    std::string start(EventHandler on_event, ShutdownHandler on_shutdown = {});

    // Runs the shutdown handler, closes the connection and joins. Not from
    // the thread itself.
    void stop();

    // True while the thread runs on a live connection.
    bool running() const;
    bool on_thread() const { return std::this_thread::get_id() == thread_id_.load(); }

    // Runs `job` on the thread and returns its result (for a job returning
    // void: true). On the thread itself the job runs at once. Returns
    // nothing (false) when the thread is not running or ends before the job
    // runs.
    template <class Result>
    using CallResult = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    template <class Job>
    auto call(Job&& job) -> CallResult<std::invoke_result_t<Job&>>;

    // For jobs and handlers: the connection (thread only).
    X11Connection& connection() { return *connection_; }
    Display* display() { return connection_->display(); }

    // For jobs: handles events until `wanted` accepts one, which is returned
    // (not handled). Nothing after the time-out or when the connection is lost.
    std::optional<XEvent> wait_for_event(const std::function<bool(const XEvent&)>& wanted,
                                         std::chrono::milliseconds timeout);

private:
    void run();
    void wake();
    bool post(std::function<void()> job);
    void run_jobs();

    std::unique_ptr<X11Connection> connection_;
    EventHandler on_event_;
    ShutdownHandler on_shutdown_;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    int wake_pipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool accepting_ = false;
};

template <class Job>
auto X11EventThread::call(Job&& job) -> CallResult<std::invoke_result_t<Job&>> {
    using Result = std::invoke_result_t<Job&>;
    constexpr bool VOID = std::is_void_v<Result>;
    if (on_thread()) {
        if constexpr (VOID) {
            job();
            return true;
        } else {
            return job();
        }
    }
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Job>(job));
    auto future = task->get_future();
    if (!post([task] { (*task)(); })) return {};
    try {
        if constexpr (VOID) {
            future.get();
            return true;
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        return {};  // dropped when the thread ended
    }
}

}  // namespace tellwise::platform
