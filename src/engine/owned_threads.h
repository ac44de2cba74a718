#pragma once
// Short-lived named threads with one owner who joins them: finished ones on
// the next spawn or reap, the rest when the owner goes.
//
//   OwnedThreads threads;
//   threads.spawn("Transcribe", [] { ... });
//   threads.join_all();        // or let the destructor do it
//
// spawn/reap/join_all are thread-safe; a thread's body must not call
// join_all on its own owner (it would wait for itself).
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tellwise {

class OwnedThreads {
public:
    OwnedThreads() = default;
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Runs `body` on a new thread named `name`. An exception escaping it is
    // written to standard error and ends only that thread.
    void spawn(const std::string& name, std::function<void()> body);
    // Joins the threads that have finished.
    void reap();
    // Joins every thread, waiting for those still running.
    void join_all();
    // Threads not yet joined.
    std::size_t size() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Entry> take_finished_locked();

    mutable std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace tellwise
