#include "sync_load.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <barrier>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "sync/record_fields.h"

namespace tellwise::test {

PushLoadResult run_concurrent_pushes(LoopbackServer& server, int clients, int notes, int batch) {
    PushLoadResult result;
    std::atomic<std::int64_t> merged{0}, failed{0};
    std::mutex failure_mutex;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            auto http = server.client();
            http.set_keep_alive(true);
            const DeviceInfo device = phone_device("phone-" + std::to_string(c), "Phone " + std::to_string(c));
            for (int first = 0; first < notes; first += batch) {
                std::vector<SyncTranscription> chunk;
                for (int i = first; i < std::min(notes, first + batch); ++i)
                    chunk.push_back(make_note("c" + std::to_string(c) + "-n" + std::to_string(i), 1000 + i,
                                              device.device_id));
                const std::string body = push_body(chunk, device);
                // No second try: a connection closed without a reply is a
                // failure here, however a phone would recover from it.
                auto r = http.Post("/api/sync/transcriptions", body, "application/json");
                if (!r || r->status != 200) {
                    if (failed++ == 0) {
                        std::lock_guard lock(failure_mutex);
                        result.first_failure = fmt::format("request {} of client {}: ", first / batch, c) +
                                               (r ? fmt::format("HTTP {}: {}", r->status, r->body)
                                                  : "no reply: " + httplib::to_string(r.error()));
                    }
                    continue;
                }
                merged += nlohmann::json::parse(r->body).at("merged").get<std::int64_t>();
            }
        });
    for (auto& t : threads) t.join();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.notes_sent = static_cast<std::int64_t>(clients) * notes;
    result.merged_reported = merged;
    result.failed_requests = failed;
    result.stored = server.db->get_transcription_count();
    auto fetched = server.client().Get("/api/sync/transcriptions");
    if (fetched && fetched->status == 200) {
        const auto payload = SyncPayload::parse(fetched->body);
        std::set<std::string> distinct;
        for (const auto& t : payload.transcriptions) distinct.insert(t.uuid);
        result.fetched = static_cast<std::int64_t>(payload.transcriptions.size());
        result.fetched_distinct = static_cast<std::int64_t>(distinct.size());
    }
    for (const auto& call : server.received()) result.callback_notes += static_cast<std::int64_t>(call.size());
    return result;
}

namespace {

// The stated length is the true size of the body, so the request is well formed as HTTP and only
// its body can be at fault. Connection: close makes the server hang up after replying.
std::string http_post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string http_get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

std::string random_bytes(std::mt19937& rng, std::size_t max) {
    // At least one byte, so the result is never empty.
    std::uniform_int_distribution<std::size_t> len(1, max);
    // Drawn as int and cast, because the standard does not allow character types for this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(len(rng), '\0');
    for (auto& ch : s) ch = static_cast<char>(byte(rng));
    return s;
}

// A valid push with one part replaced by something of the wrong shape.
std::string mangled_payload(std::mt19937& rng) {
    // Built once and shared by all calls. Besides wrong types there are numbers beyond the range
    // of a double or a 64-bit integer, text that is not valid Unicode, and JSON that is cut off,
    // followed by garbage or nested without end. Each must be one the server answers with 400, as
    // the list below expects.
    static const std::vector<std::string> bodies = {
        R"({"transcriptions":[{"uuid":1}]})",
        R"({"transcriptions":[{"starred":"true"}]})",
        R"({"transcriptions":[{"updated_at":1.25}]})",
        R"({"transcriptions":[{"updated_at":-1e999}]})",
        R"({"transcriptions":"none"})",
        R"({"transcriptions":[null, 5]})",
        R"({"device_info":[]})",
        R"({"device_info":{"device_id":{}}})",
        R"({"since":"0"})",
        R"({"include_deleted":0})",
        R"({"since":123456789012345678901234567890})",
        "{\"device_info\":{\"device_name\":\"\xed\xa0\x80\"}}",  // UTF-16 surrogate in UTF-8
        "{\"transcriptions\":[{\"content\":\"\\ud800\"}]}",      // lone surrogate escape
        R"({"transcriptions":[{"uuid":"a"})",
        "\xef\xbb\xbf{}garbage",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
        "",
    };
    std::uniform_int_distribution<std::size_t> pick(0, bodies.size() - 1);
    return bodies[pick(rng)];
}

}  // namespace

// Goes round 16 kinds in turn, so a count of 32 gives two of each, and a shorter list leaves out
// the later kinds. The same seed gives the same list again with the same standard library. Only
// kinds 12 to 15 are complete HTTP requests with a required status; the others leave those fields
// at their defaults.
std::vector<MalformedRequest> malformed_requests(int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<MalformedRequest> out;
    for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
        switch (i % 16) {
        case 0: out.push_back({"random bytes", random_bytes(rng, 2000)}); break;
        case 1: out.push_back({"random bytes after a method", "POST /api/sync/transcriptions " + random_bytes(rng, 500)}); break;
        case 2: out.push_back({"bad request line", "GET\r\n\r\n"}); break;
        case 3: out.push_back({"unknown version", "GET /api/ping HTTP/9.9\r\nHost: x\r\n\r\n"}); break;
        case 4: out.push_back({"header without colon", "GET /api/ping HTTP/1.1\r\nHost x\r\nnonsense\r\n\r\n"}); break;
        case 5: out.push_back({"huge header", "GET /api/ping HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"}); break;
        case 6: out.push_back({"huge URI", "GET /api/sync/transcriptions?since=" + std::string(20000, '9') + " HTTP/1.1\r\n\r\n"}); break;
        case 7: out.push_back({"negative length", "POST /api/sync/transcriptions HTTP/1.1\r\nContent-Length: -5\r\n\r\n{}"}); break;
        case 8: out.push_back({"absurd length", "POST /api/sync/transcriptions HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n{}"}); break;
        case 9: out.push_back({"short body", "POST /api/sync/transcriptions HTTP/1.1\r\nContent-Length: 500\r\n\r\n{\"transcriptions\":["}); break;
        case 10: out.push_back({"broken chunks", "POST /api/sync/transcriptions HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"}); break;
        // The length is given because the text contains a nul, at which a plain C string would end
        // after 9 of its 30 bytes.
        case 11: out.push_back({"binary in request line", std::string("GET /api/\0\x01\xff ping HTTP/1.1\r\n\r\n", 30)}); break;
        // The HTTP framing is right here and in the next kind, so a definite status can be
        // demanded.
        case 12: out.push_back({"garbage push body", http_post("/api/sync/transcriptions", random_bytes(rng, 3000)), true, 400}); break;
        case 13: out.push_back({"mangled payload", http_post("/api/sync/transcriptions", mangled_payload(rng)), true, 400}); break;
        case 14: {
            static const std::vector<std::string> segments = {"..%2F..%2Fsync.db", "%2e%2e", "a%5Cb", "..", "x.wav", "%00"};
            // i / 16 is the number of the round, so each round takes the next segment: i = 14
            // takes the first, i = 30 the second, and i = 110 starts again with the first.
            const auto& seg = segments[static_cast<std::size_t>(i / 16) % segments.size()];
            out.push_back({"audio traversal", http_get("/api/sync/audio/" + seg), true, 400});
            break;
        }
        // Unlike the other kinds with a set status, this one expects 200: a since value that is
        // not a number must not make the fetch fail.
        case 15: out.push_back({"odd since", http_get("/api/sync/transcriptions?since=%ff%fe" + std::to_string(i)), true, 200}); break;
        }
    }
    return out;
}

namespace {

int exchange(int port, const MalformedRequest& request) {
    return raw_request(port, request.bytes, !request.expects_reply, 10).status;
}

}  // namespace

// Sends the requests one after another. Every status is tallied, but it is judged only where a
// reply is required; for the rest any outcome is accepted.
MalformedResult send_malformed(int port, const std::vector<MalformedRequest>& requests) {
    MalformedResult result;
    for (const auto& r : requests) {
        const int status = exchange(port, r);
        ++result.sent;
        ++result.statuses[status];
        if (r.expects_reply && status != r.expected_status) {
            ++result.wrong_status;
            // Caps the examples at five to keep a failure report readable, while wrong_status goes
            // on counting.
            if (result.wrong_samples.size() < 5)
                result.wrong_samples.push_back(r.kind + ": got " + std::to_string(status));
        }
    }
    return result;
}

int dropped_first_requests(int port, int clients, int rounds) {
    static const std::string ping = "GET /api/ping HTTP/1.1\r\nHost: desk\r\n\r\n";
    int dropped = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> answered{0};
        std::barrier start(clients);
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                const int fd = connect_from(port);
                if (fd >= 0 && send_all(fd, ping) && read_reply(fd) == 200) ++answered;
                if (fd >= 0) ::close(fd);
            });
        for (auto& t : threads) t.join();
        dropped += clients - answered.load();
    }
    return dropped;
}

std::size_t flood_headers(int port, std::size_t bytes) {
    const int fd = connect_from(port);
    if (fd < 0) return 0;
    const std::string piece = "X-Flood: " + std::string(64 << 10, 'a') + "\r\n";
    std::size_t sent = 0;
    if (send_all(fd, "GET /api/ping HTTP/1.1\r\nHost: x\r\n"))
        while (sent < bytes && send_all(fd, piece)) sent += piece.size();
    ::close(fd);
    return sent;
}

SlowClients::SlowClients(int port, int count) {
    for (int i = 0; i < count; ++i) fds_.push_back(connect_from(port, "127.0.0.2"));
    dribbler_ = std::thread([this] {
        const std::string request = "GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 'a');
        for (std::size_t at = 0; dribbling_ && at < request.size(); ++at) {
            for (int fd : fds_)
                if (fd >= 0) ::send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
}

SlowClients::~SlowClients() {
    dribbling_ = false;
    dribbler_.join();
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

bool SlowClients::all_let_go() const {
    return std::all_of(fds_.begin(), fds_.end(), [](int fd) {
        if (fd < 0) return true;
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
}

int pings_answered_beside_slow_clients(int port, int connections, int pings, double within_s) {
    static const std::string ping = "GET /api/ping HTTP/1.1\r\nHost: desk\r\n\r\n";
    const SlowClients slow(port, connections);
    int answered = 0;
    for (int i = 0; i < pings; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const int fd = connect_from(port);
        const bool ok = fd >= 0 && send_all(fd, ping) && read_reply(fd) == 200;
        if (ok && std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() <= within_s) ++answered;
        if (fd >= 0) ::close(fd);
    }
    return answered;
}

// Stops at the first step that fails. The comma expression in each return stores the reason in why
// and then yields false; on success why is left alone.
bool still_answers_correctly(LoopbackServer& server, std::string& why) {
    auto http = server.client();
    auto ping = http.Get("/api/ping");
    if (!ping || ping->status != 200) return why = "ping failed", false;
    // The new uuid makes the note unknown to the store even when this check is repeated, so the
    // push must report exactly one merged note.
    const auto note = make_note("after-abuse-" + new_uuid4(), 5);
    auto push = http.Post("/api/sync/transcriptions", push_body({note}), "application/json");
    if (!push || push->status != 200 || nlohmann::json::parse(push->body)["merged"] != 1)
        return why = "push failed", false;
    // The note's time is 5, so a lower bound of 4 includes it.
    auto fetched = http.Get("/api/sync/transcriptions?since=4");
    if (!fetched || fetched->status != 200) return why = "fetch failed", false;
    // Notes from earlier traffic may be in the reply too, so the pushed one is searched for and
    // compared as a whole.
    for (const auto& t : SyncPayload::parse(fetched->body).transcriptions)
        if (t == note) return true;
    return why = "pushed note not fetched", false;
}

}  // namespace tellwise::test
