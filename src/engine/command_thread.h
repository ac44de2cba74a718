#pragma once
// One worker thread that runs commands in the order they were posted, so a
// front end can start and stop the engine (which may load or download a
// model for a long time) without freezing its own thread.
//
//   CommandThread worker("EngineControl");
//   worker.post([&] { try { engine.toggle(); } catch (...) { ... } });
//
// At most MAX_PENDING commands wait; more are refused (a user hammering a
// hotkey while a model loads does not pile up work). post/discard_pending
// are thread-safe; the destructor lets the running command finish, drops the
// waiting ones and joins.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tellwise {

class CommandThread {
public:
    static constexpr std::size_t MAX_PENDING = 4;

    explicit CommandThread(std::string name);
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // False, and nothing queued, when MAX_PENDING commands wait already or the
    // thread is shutting down. An exception escaping a command is logged.
    bool post(std::function<void()> command);
    // Drops the commands that have not started.
    void discard_pending();
    // True when no command runs or waits.
    bool idle() const;
    // Drops what waits, lets the running command finish and joins. Later
    // posts are refused.
    void shutdown();

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    bool running_command_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tellwise
