#pragma once
// A forward HTTP proxy on 127.0.0.1 that only relays to loopback addresses
// and records the request line of everything that passes through it.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tellwise::test {

class LoopbackProxy {
public:
    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    std::string url() const;  // http://127.0.0.1:<port>
    // "GET http://127.0.0.1:1234/api/... HTTP/1.1", in arrival order.
    std::vector<std::string> request_lines() const;

private:
    void accept_loop();
    void relay(int client);

    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    std::vector<std::string> lines_;
};

}  // namespace tellwise::test
