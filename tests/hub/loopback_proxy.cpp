#include "loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tellwise::test {
namespace {

// send() may take just part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a closed peer into an error return; otherwise SIGPIPE could end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The steps run left to right and stop at the first failure. The port in addr is still zero at
    // bind, so the system picks a free one, and getsockname then reads it back.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe(wake_) != 0)
        throw std::runtime_error("loopback proxy: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackProxy::~LoopbackProxy() {
    // Set before the wake-up byte is written, so that the accept loop sees it as soon as poll
    // returns.
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
    // Once the acceptor has ended, no further relay can be added, so the list taken below is
    // complete.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Shutting a socket down makes a relay that is waiting on its client return. The
        // descriptor stays open, because the relay closes it itself.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        connections.swap(connections_);
    }
    // Joined outside the lock: each relay takes mutex_ as its last step, so waiting while holding
    // it would deadlock.
    for (auto& t : connections) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LoopbackProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackProxy::request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void LoopbackProxy::accept_loop() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The wake-up byte is never read. When it arrives, continue goes back to the loop
        // condition, which ends the thread.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The socket is registered and its thread stored under one lock, so the relay can't remove
        // the socket before it is listed.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(client);
        connections_.emplace_back([this, client] { relay(client); });
    }
}

// One request per connection: the request head is rewritten to origin form
// with "Connection: close", so every later request arrives as a new one.
void LoopbackProxy::relay(int client) {
    std::string head;
    char buffer[65536];
    // Reads until the blank line that ends the headers. The last read may also bring in the start
    // of a body, which is passed on below.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    const auto first_line_end = head.find("\r\n");
    int server = -1;
    if (end != std::string::npos) {
        const std::string line = head.substr(0, first_line_end);
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        // "GET http://127.0.0.1:PORT/path HTTP/1.1"
        const auto sp1 = line.find(' ');
        const auto sp2 = line.rfind(' ');
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string prefix = "http://127.0.0.1:";
        // Any other target, including a CONNECT request, leaves server at -1 and gets the 502
        // below.
        if (target.rfind(prefix, 0) == 0) {
            const auto slash = target.find('/', prefix.size());
            // Without a slash the length is far too large, and substr cuts it at the end of the
            // target, so the port is still read correctly.
            const int port = std::stoi(target.substr(prefix.size(), slash - prefix.size()));
            const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
            std::string rewritten = line.substr(0, sp1) + " " + path + line.substr(sp2) + "\r\n";
            std::size_t pos = first_line_end + 2;
            // The last header's line break is the one found at end, so pos then passes end and the
            // loop stops. With no headers it doesn't run at all.
            while (pos < end) {
                const auto next = head.find("\r\n", pos);
                const std::string header = head.substr(pos, next - pos);
                std::string name = header.substr(0, header.find(':'));
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                // Header names are case-insensitive, hence the lowercase copy for comparing. The
                // client's own connection headers would contradict the close added below.
                if (name != "proxy-connection" && name != "connection") rewritten += header + "\r\n";
                pos = next + 2;
            }
            rewritten += "Connection: close\r\n\r\n" + head.substr(end + 4);
            server = connect_loopback(port);
            if (server >= 0 && !send_all(server, rewritten.data(), rewritten.size())) {
                ::close(server);
                server = -1;
            }
        }
    }
    if (server < 0) {
        const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, refusal.data(), refusal.size());
    } else {
        bool client_open = true;
        while (true) {
            pollfd fds[2] = {{server, POLLIN, 0}, {client, static_cast<short>(client_open ? POLLIN : 0), 0}};
            // Gives up after 30 seconds in which neither side sends anything.
            if (::poll(fds, 2, 30000) <= 0) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                // Zero bytes means the server has closed, which after "Connection: close" marks
                // the end of the response.
                if (n <= 0 || !send_all(client, buffer, static_cast<std::size_t>(n))) break;
            }
            if (client_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // The client has finished sending but may still be reading, so just the
                    // sending side towards the server is closed and the response keeps flowing.
                    client_open = false;
                    ::shutdown(server, SHUT_WR);
                } else if (!send_all(server, buffer, static_cast<std::size_t>(n))) {
                    break;
                }
            }
        }
        ::close(server);
    }
    // Closing and removing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that the system had already given to another socket.
    std::lock_guard lock(mutex_);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), client), open_fds_.end());
}

}  // namespace tellwise::test
