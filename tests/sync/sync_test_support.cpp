/*
 * Builds test notes and devices, speaks HTTP over bare sockets, and runs a whole sync server in a
 * temporary directory. A connection that stays open is handled in steps with send_all and
 * read_reply, while raw_request does a full exchange and reads until the server closes.
 * LoopbackServer owns the database and the server, and records under a mutex each batch of notes
 * that the server's callback delivers.
 */
#include "sync_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tellwise::test {

// The creation time is fixed, so two calls with equal arguments give equal notes and tests can
// rebuild the expected one. Empty content is replaced, for example by "Content of a".
SyncTranscription make_note(const std::string& uuid, std::int64_t updated_at, const std::string& device_id,
                            const std::string& content) {
    SyncTranscription t;
    t.uuid = uuid;
    t.title = "Title " + uuid;
    t.content = content.empty() ? "Content of " + uuid : content;
    t.created_at = 1'700'000'000'000;
    t.updated_at = updated_at;
    t.device_id = device_id;
    return t;
}

DeviceInfo phone_device(const std::string& id, const std::string& name) {
    return DeviceInfo{id, name, "android", 1'700'000'000'000, "192.168.1.50"};
}

std::string push_body(const std::vector<SyncTranscription>& notes, const DeviceInfo& device) {
    SyncPayload p;
    p.device_info = device;
    p.transcriptions = notes;
    return p.to_json().dump();
}

// Picks the local address of the connection, so a test can appear as a chosen loopback client.
// Returns -1 on failure; otherwise the caller must close the descriptor.
int connect_from(int port, const char* source, int read_timeout_s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Bounds each blocking call, so a silent server fails a test instead of hanging it.
    timeval tv{read_timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind has to come first, because connect would otherwise choose the source address
    // itself. The source port stays 0, so the system picks one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error instead of a signal that would end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one reply by its announced length, so it works on a connection that stays open. Gives 0 if
// the peer closes or the time runs out first. Bytes received beyond the body are dropped.
int read_reply(int fd, std::string* body) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos, want = 0;
    while (true) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The position check keeps the same words
                // inside a body from being taken for the header.
                want = at != std::string::npos && at < head_end ? std::stoul(data.substr(at + 16)) : 0;
            }
        }
        // With the head ending at 100 and a length of 20, 124 bytes are needed, 4 of them for the
        // blank line.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        data.append(buf, static_cast<std::size_t>(n));
    }
    if (body) *body = data.substr(head_end + 4, want);
    return data.rfind("HTTP/1.", 0) == 0 ? std::stoi(data.substr(9, 3)) : 0;
}

// Throws on failure, unlike connect_from, so the result is always an open descriptor that the
// caller must close.
int connect_loopback(int port, int read_timeout_s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval tv{read_timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
    return fd;
}

RawReply raw_request(int port, const std::string& request, bool half_close, int read_timeout_s) {
    RawReply reply;
    const int fd = connect_loopback(port, read_timeout_s);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before taking everything
        sent += static_cast<std::size_t>(n);
    }
    // Tells the server that no more data is coming, while the reply can still be read.
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string in;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // In "HTTP/1.1 200" the status takes the three characters from position 9. Anything shorter or
    // different leaves the default status.
    if (in.rfind("HTTP/1.", 0) == 0 && in.size() > 12) reply.status = std::stoi(in.substr(9, 3));
    if (const auto p = in.find("\r\n\r\n"); p != std::string::npos) reply.body = in.substr(p + 4);
    return reply;
}

LoopbackServer::LoopbackServer(SyncServerLimits limits) {
    user = std::make_unique<IsolatedUser>(dir.path());
    db = std::make_unique<SyncDatabase>(dir / "sync.db");
    SyncServerOptions options;
    options.bind_address = "127.0.0.1";
    options.audio_dir = dir / "sync_audio";
    options.limits = limits;
    server = std::make_unique<SyncServer>(
        *db, DESKTOP_ID, "Desk", 0,
        [this](const std::vector<SyncTranscription>& notes) {
            // The callback comes from the server's side while the test thread reads the list
            // through received().
            std::lock_guard lock(mutex_);
            received_.push_back(notes);
        },
        options);
    if (!server->start()) throw std::runtime_error("the loopback sync server did not start");
}

LoopbackServer::~LoopbackServer() {
    // The server goes before the database because it was given a reference to it.
    server->stop();
    server.reset();
    db.reset();
}

httplib::Client LoopbackServer::client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
}

// Returns a copy, so the caller can look through it without holding the lock.
std::vector<std::vector<SyncTranscription>> LoopbackServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace tellwise::test
