// What a client on the local network must not be able to do to the sync
// server: drop other phones' first requests, make it hold unbounded memory,
// keep others waiting by sending slowly, or slip malformed lengths and keys
// past it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sync_load.h"
#include "sync_test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;

namespace {

bool closed_by_server(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

long rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

const std::string PING = "GET /api/ping HTTP/1.1\r\nHost: desk\r\n\r\n";

}  // namespace

class SyncServerBurst : public ::testing::TestWithParam<int> {};

TEST_P(SyncServerBurst, EveryFirstRequestOfClientsConnectingAtOnceIsAnswered) {
    LoopbackServer srv;
    EXPECT_EQ(dropped_first_requests(srv.port(), GetParam(), 5), 0) << "of " << 5 * GetParam()
                                                                     << " first requests, none sent twice";
}

INSTANTIATE_TEST_SUITE_P(Clients, SyncServerBurst, ::testing::Values(16, 64));

TEST(SyncServerHostile, AFirstRequestSentSecondsAfterConnectingIsAnswered) {
    LoopbackServer srv;
    const int fd = connect_from(srv.port());
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(2500ms);  // the phone's app, slow to get going
    ASSERT_TRUE(send_all(fd, PING));
    EXPECT_EQ(read_reply(fd), 200);
    ::close(fd);
}

struct Flood {
    const char* name;
    std::string start;  // then `piece` again and again
    std::string piece;
    std::size_t bytes;  // at most
};
void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

class SyncServerFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(SyncServerFlood, IsRefusedEarlyWithMemoryFlat) {
    const Flood& flood = GetParam();
    LoopbackServer srv;
    ASSERT_EQ(srv.client().Get("/api/ping")->status, 200);
    const long idle = rss_kb();
    const int fd = connect_from(srv.port());
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    bool refused = !send_all(fd, flood.start);
    while (!refused && sent < flood.bytes) {
        refused = !send_all(fd, flood.piece);
        sent += flood.piece.size();
    }
    const long grown_mb = (rss_kb() - idle) / 1024;
    std::printf("%s: refused after %zu bytes sent, memory grown by %ld MB\n", flood.name, sent, grown_mb);
    EXPECT_TRUE(refused) << "all " << sent << " bytes were taken";
    EXPECT_LT(sent, std::size_t{16} << 20) << "refused only late";
    EXPECT_LT(grown_mb, 50);
    ::close(fd);
    EXPECT_EQ(srv.client().Get("/api/ping")->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SyncServerFlood,
    ::testing::Values(Flood{"HugeHeader", "GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Flood: ", std::string(64 << 10, 'a'),
                            100u << 20},
                      Flood{"ManySmallHeaders", "GET /api/ping HTTP/1.1\r\nHost: x\r\n", "X-A: b\r\n", 200000 * 8},
                      Flood{"RequestLineWithoutEnd", "GET /", std::string(64 << 10, 'a'), 400u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncServerHostile, SlowClientsNeitherDelayOthersNorStayConnected) {
    LoopbackServer srv(SyncServerLimits{.request_head_seconds = 3});
    const SlowClients slow(srv.port(), 200);
    int answered = 0;
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const int fd = connect_from(srv.port());
        if (fd >= 0 && send_all(fd, PING) && read_reply(fd) == 200) ++answered;
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (fd >= 0) ::close(fd);
    }
    std::printf("pings answered beside 200 slow clients: %d of 5, the slowest in %.3f s\n", answered, slowest);
    EXPECT_EQ(answered, 5);
    // Past the time for a request line and headers, the server lets go.
    EXPECT_TRUE(wait_until([&] { return slow.all_let_go(); }));
}

TEST(SyncServerHostile, ABodySentTooSlowlyIsCutAndLeavesNoFile) {
    LoopbackServer srv(SyncServerLimits{.request_body_seconds = 2, .min_body_bytes_per_second = 1u << 20});
    const int fd = connect_from(srv.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /api/sync/audio/slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
    // One byte every 100 ms: the 1000 bytes would take 100 s.
    EXPECT_TRUE(wait_until(
        [&] {
            ::send(fd, "x", 1, MSG_NOSIGNAL);
            return closed_by_server(fd);
        },
        30s, 100ms));
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return fs::is_empty(srv.server->audio_dir()); })) << "the partial upload is removed";
}

TEST(SyncServerHostile, PushesHeldAtOnceAreBoundedAndTheRestAskedToRetry) {
    LoopbackServer srv(SyncServerLimits{.max_buffered_body_bytes = 1u << 20});
    const std::string body = push_body({make_note("first", 1, PHONE_ID, std::string(600000, 'n'))});
    const std::string head = "POST /api/sync/transcriptions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The first push is half sent and held...
    const int first = connect_from(srv.port());
    ASSERT_TRUE(send_all(first, head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(wait_until([&] { return srv.server->buffered_body_bytes() >= body.size(); }))
        << "the server never took the first push";
    // ...so a second as large does not fit beside it.
    const std::string other = push_body({make_note("second", 1, PHONE_ID, std::string(600000, 'm'))});
    auto busy = srv.client().Post("/api/sync/transcriptions", other, "application/json");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
    EXPECT_TRUE(nlohmann::json::parse(busy->body).contains("error"));

    ASSERT_TRUE(send_all(first, body.substr(body.size() / 2)));
    EXPECT_EQ(read_reply(first), 200);
    ::close(first);
    // Room again once the first is done.
    auto again = srv.client().Post("/api/sync/transcriptions", other, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_TRUE(srv.db->get_transcription_by_uuid("first"));
    EXPECT_TRUE(srv.db->get_transcription_by_uuid("second"));
}

struct OddLength {
    const char* name;
    std::string headers;
};
void PrintTo(const OddLength& o, std::ostream* os) { *os << o.name; }

class SyncServerOddLength : public ::testing::TestWithParam<OddLength> {};

TEST_P(SyncServerOddLength, IsAnswered400AtOnceAndStoresNothing) {
    LoopbackServer srv;
    const auto r = raw_request(srv.port(),
                               "POST /api/sync/transcriptions HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                   GetParam().headers + "\r\n" + push_body({make_note("n", 1)}),
                               false, 3);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(srv.db->get_transcription_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, SyncServerOddLength,
    ::testing::Values(OddLength{"TrailingLetters", "Content-Length: 2abc\r\n"},
                      OddLength{"Negative", "Content-Length: -5\r\n"},
                      OddLength{"Duplicated", "Content-Length: 2\r\nContent-Length: 2\r\n"},
                      OddLength{"DuplicatedAndDifferent", "Content-Length: 2\r\nContent-Length: 90\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class SyncServerBadUuid : public ::testing::TestWithParam<std::string> {};

TEST_P(SyncServerBadUuid, IsRefusedAndNothingOfThePushIsStored) {
    LoopbackServer srv;
    auto r = srv.client().Post("/api/sync/transcriptions", push_body({make_note("fine", 1), make_note(GetParam(), 1)}),
                               "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(nlohmann::json::parse(r->body).contains("error"));
    EXPECT_EQ(srv.db->get_transcription_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Uuids, SyncServerBadUuid,
                         ::testing::Values(std::string(), std::string("ab\0cd", 5), std::string("line\nbreak")),
                         [](const auto& info) {
                             return info.index == 0 ? std::string("Empty")
                                                    : info.index == 1 ? std::string("Nul") : std::string("Newline");
                         });
