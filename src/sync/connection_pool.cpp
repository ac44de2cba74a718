/*
 * Runs queued jobs on a fixed set of threads and makes enqueue wait while the queue is full. Jobs
 * pass from enqueue to work() through one mutex-guarded queue, with one condition for new jobs and
 * another for freed places. Shutting down wakes everyone, lets the workers empty the queue and
 * then joins them.
 */
#include "sync/connection_pool.h"

#include <chrono>

#include "platform/thread_name.h"

namespace tellwise {

ConnectionPool::ConnectionPool(std::size_t workers, std::size_t max_waiting,
                               std::shared_ptr<std::atomic<bool>> stopping)
    : max_waiting_(max_waiting), stopping_(std::move(stopping)) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    // Short waits, so a stop is noticed even when no worker frees up.
    while (jobs_.size() >= max_waiting_ && !shut_down_ && !stopping_->load())
        space_free_.wait_for(lock, std::chrono::milliseconds(50));
    jobs_.push_back(std::move(job));
    job_ready_.notify_one();
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (shut_down_ && workers_.empty()) return;
        // Set under the mutex, so a worker about to wait cannot miss the wake-up that follows.
        shut_down_ = true;
    }
    job_ready_.notify_all();
    space_free_.notify_all();
    // Joined without the mutex, which the workers still need to take the remaining jobs.
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
}

void ConnectionPool::work() {
    platform::set_current_thread_name("SyncRequest");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            job_ready_.wait(lock, [&] { return !jobs_.empty() || shut_down_; });
            // Connections already accepted are still served before the end.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        space_free_.notify_one();
        // Runs unlocked, so other workers can fetch jobs meanwhile. A job must not let an
        // exception escape: leaving the thread function that way ends the process.
        job();
    }
}

}  // namespace tellwise
