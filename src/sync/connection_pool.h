#pragma once
// The HTTP server's request threads: a fixed number of workers, each serving
// one connection at a time, and a bounded list of accepted connections
// waiting for a worker. When that list is full the accepting thread waits,
// so further clients stay in the kernel's listen backlog instead of costing
// threads or memory here.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tellwise {

class ConnectionPool final : public httplib::TaskQueue {
public:
    // `stopping` is set by the server's owner when it shuts the server down;
    // a waiting enqueue then lets its connection through so the accepting
    // thread can end.
    ConnectionPool(std::size_t workers, std::size_t max_waiting, std::shared_ptr<std::atomic<bool>> stopping);
    ~ConnectionPool() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

private:
    void work();

    const std::size_t max_waiting_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::mutex mutex_;
    std::condition_variable job_ready_;
    std::condition_variable space_free_;
    std::deque<std::function<void()>> jobs_;
    bool shut_down_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tellwise
