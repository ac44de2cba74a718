#pragma once
// A port on 127.0.0.1 where connections are never completed: the socket
// listens with a backlog of one that is already taken, so the kernel drops
// every further connection request and a client waits until its connect
// time-out. Stands for a server that is down behind a silent network.
#include <string>

namespace tellwise::test {

class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

}  // namespace tellwise::test
