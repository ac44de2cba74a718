#pragma once
// Load and abuse drivers for the sync server, shared by the quick checks in
// the test suite and by tellwise-sync-load (scripts/sync-reliability).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sync_test_support.h"

namespace tellwise::test {

struct PushLoadResult {
    std::int64_t notes_sent = 0;
    std::int64_t merged_reported = 0;   // sum of "merged" over all replies
    std::int64_t failed_requests = 0;   // no reply or not 200 (never sent again)
    std::int64_t stored = 0;            // rows in the database afterwards
    std::int64_t fetched = 0;           // notes in GET /api/sync/transcriptions
    std::int64_t fetched_distinct = 0;  // distinct uuids among them
    std::int64_t callback_notes = 0;    // notes handed to the received callback
    std::string first_failure;          // what the first failed request got
    double seconds = 0;
};

// `clients` threads, each pushing `notes` distinct notes in batches of
// `batch` over its own keep-alive connection.
PushLoadResult run_concurrent_pushes(LoopbackServer& server, int clients, int notes, int batch);

struct MalformedRequest {
    std::string kind;
    std::string bytes;
    // Well-formed HTTP with a bad body or path: the reply's status is checked.
    // Otherwise the request is sent, the sending side closed, and whatever
    // comes back is read.
    bool expects_reply = false;
    int expected_status = 0;
};

// `count` requests, cycling through every kind, with random parts from `seed`.
std::vector<MalformedRequest> malformed_requests(int count, std::uint32_t seed);

struct MalformedResult {
    int sent = 0;
    int wrong_status = 0;                   // expects_reply, but another status (or none)
    std::map<int, int> statuses;            // reply status -> count (0: none)
    std::vector<std::string> wrong_samples;  // a few "kind: got N" lines
};

MalformedResult send_malformed(int port, const std::vector<MalformedRequest>& requests);

// First requests of `clients` connections opened at once, `rounds` times
// over: how many got no reply (each is sent once).
int dropped_first_requests(int port, int clients, int rounds);

// Streams `bytes` of headers at the server over one connection until it
// refuses them; returns the bytes it took.
std::size_t flood_headers(int port, std::size_t bytes);

// `count` connections from 127.0.0.2 (another machine), each sending a
// request a byte every 200 ms until destroyed.
class SlowClients {
public:
    SlowClients(int port, int count);
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;
    // Whether the server has closed every one of them (or refused it).
    bool all_let_go() const;

private:
    std::vector<int> fds_;
    std::atomic<bool> dribbling_{true};
    std::thread dribbler_;
};

// Pings `pings` times from 127.0.0.1 beside `connections` SlowClients: how
// many pings were answered within `within_s`.
int pings_answered_beside_slow_clients(int port, int connections, int pings, double within_s);

// The server still answers correctly: ping, a push, and the fetch of it.
bool still_answers_correctly(LoopbackServer& server, std::string& why);

}  // namespace tellwise::test
