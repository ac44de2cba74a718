/*
 * Drives a running sync server over real HTTP on the loopback interface, then checks the reply
 * together with what reached the database, the audio folder, the log and the notes callback. The
 * fixture holds one LoopbackServer with a client for it, and GoogleTest builds a new fixture for
 * each test, so no state carries over between cases. Tests seed notes straight through srv.db or
 * send them with push, and read the outcome back through srv.db and srv.received(). Tables of rows
 * feed the parameterised suites for query values, broken bodies and path segments. The lifecycle
 * tests build SyncServer by hand, because they need control over construction, start and stop.
 */
#include "sync/sync_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "core/log_capture.h"
#include "sync/sqlite_connection.h"
#include "sync_test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;
using nlohmann::json;

namespace {

// Dereferences the result, so callers first assert that a reply arrived at all. A body that is not
// JSON makes parse throw, which fails the test.
json body_of(const httplib::Result& r) { return json::parse(r->body); }

class SyncServerTest : public ::testing::Test {
protected:
    // Declared before http, whose initialiser asks the started server for its port. Members are
    // destroyed in reverse order, so the client goes away before the server stops.
    LoopbackServer srv;
    httplib::Client http = srv.client();

    // Hands the result back unchecked, so that each test can assert the status it expects,
    // including refusals.
    httplib::Result push(const std::vector<SyncTranscription>& notes, const DeviceInfo& device = phone_device()) {
        return http.Post("/api/sync/transcriptions", push_body(notes, device), "application/json");
    }
    // Directories are listed along with files, at any depth, so a stray empty folder also changes
    // the result.
    std::vector<fs::path> files_under(const fs::path& root) {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
        return out;
    }
};

}  // namespace

TEST_F(SyncServerTest, PingAnswersTheDesktop) {
    auto r = http.Get("/api/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // The whole object is compared, so an extra key fails the test just as a missing one does.
    EXPECT_EQ(body_of(r), (json{{"status", "online"}, {"platform", "windows"}, {"device", "Desk"},
                               {"version", "1.2.1"}, {"mode", "server"}}));
}

TEST_F(SyncServerTest, GetTranscriptionsReturnsThePayloadNewestFirst) {
    // The times 100, 300, 200 are neither rising nor falling, so returning notes in insertion
    // order cannot pass: the expected order is b, c, a.
    srv.db->upsert_transcription(make_note("a", 100));
    srv.db->upsert_transcription(make_note("b", 300));
    srv.db->upsert_transcription(make_note("c", 200));
    auto r = http.Get("/api/sync/transcriptions");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const auto p = SyncPayload::parse(r->body);
    EXPECT_EQ(p.device_info.device_id, DESKTOP_ID);
    EXPECT_EQ(p.device_info.device_name, "Desk");
    EXPECT_EQ(p.device_info.platform, "windows");
    EXPECT_EQ(p.device_info.ip_address, "");
    // Only a lower bound is checked, as the test has no exact value to compare with. A current
    // Unix time in milliseconds passes, while one in seconds would fall far short.
    EXPECT_GT(p.device_info.last_seen, 1'600'000'000'000);
    ASSERT_EQ(p.transcriptions.size(), 3u);
    EXPECT_EQ(p.transcriptions[0], make_note("b", 300));
    EXPECT_EQ(p.transcriptions[2].uuid, "a");
    EXPECT_FALSE(p.include_deleted);
}

namespace {

// One row of the table below. Each is run against two stored notes, "old" updated at 100 and "new"
// updated at 200.
struct SinceCase {
    std::string name;
    // Already percent-encoded where needed, since it is appended to the URL as it stands. An empty
    // string leaves a bare "?" at the end.
    std::string query;  // after "?", raw
    // The number the server must report back, which is the one it filtered with and not the text
    // it was sent.
    std::int64_t since_echoed;
    // Compared in order, so rows with two notes also check that the newest comes first.
    std::vector<std::string> uuids;
};
TELLWISE_PRINT_ROW_BY_NAME(SinceCase)

class SyncServerSince : public SyncServerTest, public ::testing::WithParamInterface<SinceCase> {};

// Checks the echoed number as well as the notes, because the notes alone cannot tell some readings
// apart: "1.5" read as 1 would still return both notes, but would echo 1 instead of 0.
TEST_P(SyncServerSince, AnswersWithTheValueUsed) {
    srv.db->upsert_transcription(make_note("old", 100));
    srv.db->upsert_transcription(make_note("new", 200));
    auto r = http.Get("/api/sync/transcriptions?" + GetParam().query);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const auto p = SyncPayload::parse(r->body);
    EXPECT_EQ(p.since, GetParam().since_echoed);
    std::vector<std::string> got;
    for (const auto& t : p.transcriptions) got.push_back(t.uuid);
    EXPECT_EQ(got, GetParam().uuids);
}

const std::vector<std::string> BOTH{"new", "old"};
// Text that is not a whole decimal number counts as 0 altogether, with no use made of a valid
// prefix. Numbers beyond 64 bits are clamped to the nearest limit, so the huge positive one
// matches nothing and the huge negative one matches everything. "%20%2B150%20" decodes to a plus
// sign and 150 between blanks; the plus has to be encoded because a bare one in a query stands for
// a space. As 150 lies between 100 and 200, only "new" is returned.
INSTANTIATE_TEST_SUITE_P(
    Values, SyncServerSince,
    ::testing::Values(SinceCase{"Missing", "", 0, BOTH}, SinceCase{"Zero", "since=0", 0, BOTH},
                      SinceCase{"StrictlyGreater", "since=100", 100, {"new"}},
                      SinceCase{"AfterAll", "since=200", 200, {}},
                      SinceCase{"NotANumber", "since=yesterday", 0, BOTH},
                      SinceCase{"Fraction", "since=1.5", 0, BOTH}, SinceCase{"Empty", "since=", 0, BOTH},
                      SinceCase{"Negative", "since=-5", -5, BOTH},
                      SinceCase{"PlusSignAndBlanks", "since=%20%2B150%20", 150, {"new"}},
                      SinceCase{"Beyond64Bits", "since=99999999999999999999999", INT64_MAX, {}},
                      SinceCase{"HugeNegative", "since=-99999999999999999999999", INT64_MIN, BOTH},
                      SinceCase{"Hex", "since=0x10", 0, BOTH}),
    [](const auto& info) { return info.param.name; });

}  // namespace

TEST_F(SyncServerTest, PushStoresNewNotesAsSyncedAndRecordsTheDevice) {
    auto r = push({make_note("a", 10), make_note("b", 20)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r), (json{{"status", "ok"}, {"merged", 2}}));
    EXPECT_EQ(srv.db->get_transcription_by_uuid("a"), make_note("a", 10));
    EXPECT_EQ(srv.db->get_sync_status("b"), "synced");
    EXPECT_EQ(srv.db->get_all_devices(), std::vector<DeviceInfo>{phone_device()});
    // Read without waiting, so the callback must have run by the time the client has its reply.
    // One push gives one batch, in the order sent.
    const auto received = srv.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<SyncTranscription>{make_note("a", 10), make_note("b", 20)}));
}

// The pushed copy is newer, 999 against 100, and would win if time alone decided. The desktop's
// own device id takes precedence: the stored text stays, only the sync status changes, and the
// callback is not called with an empty batch.
TEST_F(SyncServerTest, PushOfANoteFromTheDesktopMarksItSyncedWithoutCountingOrChanging) {
    srv.db->upsert_transcription(make_note("mine", 100, DESKTOP_ID, "desktop text"));
    auto r = push({make_note("mine", 999, DESKTOP_ID, "phone edit")});
    ASSERT_TRUE(r);
    EXPECT_EQ(body_of(r)["merged"], 0);
    EXPECT_EQ(srv.db->get_sync_status("mine"), "synced");
    EXPECT_EQ(srv.db->get_transcription_by_uuid("mine")->content, "desktop text");
    EXPECT_TRUE(srv.received().empty());
}

// All three notes are stored at 500 and pushed at 500, 501 and 499. Only 501 replaces its note, so
// a tie keeps the stored copy and merged is 1.
TEST_F(SyncServerTest, PushReplacesOnlyWithAStrictlyNewerCopy) {
    srv.db->upsert_transcription(make_note("same", 500, PHONE_ID, "stored"));
    srv.db->upsert_transcription(make_note("newer", 500, PHONE_ID, "stored"));
    srv.db->upsert_transcription(make_note("older", 500, PHONE_ID, "stored"));
    auto r = push({make_note("same", 500, PHONE_ID, "same time"), make_note("newer", 501, PHONE_ID, "newer"),
                   make_note("older", 499, PHONE_ID, "older")});
    ASSERT_TRUE(r);
    EXPECT_EQ(body_of(r)["merged"], 1);
    EXPECT_EQ(srv.db->get_transcription_by_uuid("same")->content, "stored");
    EXPECT_EQ(srv.db->get_transcription_by_uuid("newer")->content, "newer");
    EXPECT_EQ(srv.db->get_transcription_by_uuid("older")->content, "stored");
    // The callback gets the replaced note alone, not the two that were passed over.
    ASSERT_EQ(srv.received().size(), 1u);
    EXPECT_EQ(srv.received()[0].size(), 1u);
}

TEST_F(SyncServerTest, PushWithoutTranscriptionsStillRecordsTheDevice) {
    // Written by hand so that the transcriptions key is absent altogether. That counts as a push
    // of no notes, not as a malformed body.
    auto r = http.Post("/api/sync/transcriptions", json{{"device_info", phone_device().to_json()}}.dump(),
                       "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r), (json{{"status", "ok"}, {"merged", 0}}));
    EXPECT_EQ(srv.db->get_device_count(), 1);
    EXPECT_TRUE(srv.received().empty());
}

namespace {

// The body is posted byte for byte under a JSON content type, whatever it holds.
struct BadPush {
    std::string name;
    std::string body;
};
TELLWISE_PRINT_ROW_BY_NAME(BadPush)

class SyncServerBadPush : public SyncServerTest, public ::testing::WithParamInterface<BadPush> {};

// The zero counts show that the body is checked in full before anything is written. In the
// WrongTypeInNote row the first note is readable and only the second has a number for its uuid,
// yet the first must not be stored either.
TEST_P(SyncServerBadPush, Is400AndStoresNothing) {
    // Created before the request so that the line logged while handling it is caught.
    ScopedLogCapture log;
    auto r = http.Post("/api/sync/transcriptions", GetParam().body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    const auto j = json::parse(r->body);
    // Asserted, not just expected: j is const, and the const operator[] of nlohmann::json requires
    // the key to exist.
    ASSERT_TRUE(j.contains("error"));
    EXPECT_FALSE(j["error"].get<std::string>().empty());
    EXPECT_EQ(srv.db->get_transcription_count(), 0);
    EXPECT_EQ(srv.db->get_device_count(), 0);
    EXPECT_TRUE(log->contains("Error in POST /transcriptions: "));
    // And the server is still fine.
    EXPECT_EQ(http.Get("/api/ping")->status, 200);
}

// The rows cover text that does not parse, valid JSON whose top level is not an object, and
// objects with a wrongly typed member. In InvalidUtf8 the byte C3 opens a two-byte sequence, but
// 28 is no continuation byte. DeepNesting is 5000 properly closed arrays, so it tests that depth
// alone does not bring the server down.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SyncServerBadPush,
    ::testing::Values(BadPush{"Empty", ""}, BadPush{"NotJson", "hello"}, BadPush{"Truncated", R"({"transcriptions":[)"},
                      BadPush{"Array", "[]"}, BadPush{"Number", "42"}, BadPush{"Null", "null"},
                      BadPush{"InvalidUtf8", "{\"transcriptions\":[{\"content\":\"\xc3\x28\"}]}"},
                      BadPush{"WrongTypeInNote", R"({"transcriptions":[{"uuid":"a"},{"uuid":7}]})"},
                      BadPush{"WrongTypeInDevice", R"({"device_info":{"last_seen":"now"}})"},
                      BadPush{"TranscriptionsObject", R"({"transcriptions":{}})"},
                      BadPush{"DeepNesting", std::string(5000, '[') + std::string(5000, ']')}),
    [](const auto& info) { return info.param.name; });

}  // namespace

TEST_F(SyncServerTest, LimitsAnswer413AndKeepTheServerUp) {
    // Limits this low let short bodies cross them. The fixture's own server keeps running beside
    // this one and plays no part here.
    LoopbackServer small(SyncServerLimits{.max_json_body_bytes = 2000, .max_audio_body_bytes = 100,
                                          .max_notes_per_push = 3});
    auto c = small.client();
    // Blanks are not valid JSON either, so 413 instead of 400 shows that the size is judged before
    // the body is parsed.
    auto big = c.Post("/api/sync/transcriptions", std::string(5000, ' '), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_TRUE(json::parse(big->body).contains("error"));

    // One note more than the limit of three. The push is refused as a whole, so the count below is
    // 0 and not 3.
    std::vector<SyncTranscription> four;
    for (int i = 0; i < 4; ++i) four.push_back(make_note("n" + std::to_string(i), 1));
    auto many = c.Post("/api/sync/transcriptions", push_body(four), "application/json");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->status, 413);
    EXPECT_EQ(small.db->get_transcription_count(), 0);

    // One byte over the limit of 100.
    auto audio = c.Post("/api/sync/audio/abc", std::string(101, 'x'), "audio/wav");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 413);
    EXPECT_FALSE(fs::exists(small.server->audio_dir() / "abc.wav"));
    EXPECT_TRUE(fs::is_empty(small.server->audio_dir()));  // no temporary file left

    // A chunked body (no length announced) is counted as it arrives.
    auto chunked = c.Post(
        "/api/sync/audio/abc",
        [](std::size_t, httplib::DataSink& sink) {
            // The first piece fits with 60 bytes and the second brings the total to 120, so the
            // limit is crossed in the middle of the upload, after some data has been accepted.
            const std::string piece(60, 'y');
            sink.write(piece.data(), piece.size());
            sink.write(piece.data(), piece.size());
            sink.done();
            return true;
        },
        "audio/wav");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    EXPECT_TRUE(fs::is_empty(small.server->audio_dir()));

    // After four refusals an ordinary push must still go through.
    auto fine = c.Post("/api/sync/transcriptions", push_body({make_note("ok", 1)}), "application/json");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

// Whether the server has closed its end of `fd` (a read sees the end).
static bool closed_by_server(int fd) {
    char byte;
    // MSG_DONTWAIT makes the call return at once. A result of 0 means the peer closed, and EAGAIN
    // or EWOULDBLOCK means the connection is open with nothing to read. Other errors, such as a
    // reset, count as closed. errno is looked at only when n is negative, since it means nothing
    // otherwise.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Opens 40 silent connections against two workers. If a silent connection held a worker, the ping
// sent after them would have to wait for the idle time to pass.
TEST(SyncServerLimits, IdleConnectionsCostNoThreadsLockNoOneOutAndAreClosed) {
    LoopbackServer srv(SyncServerLimits{.worker_threads = 2, .request_head_seconds = 2, .idle_seconds = 2});
    // On Linux each entry in this directory is one thread of the current process. The server runs
    // inside the test process, so its threads are counted here.
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
    };
    // Without this request, threads started late could raise the count after the baseline is taken
    // and look like a cost of the idle connections.
    ASSERT_EQ(srv.client().Get("/api/ping")->status, 200);  // the workers are up
    const auto before = threads();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_loopback(srv.port()));  // never sends a byte
    // Served beside them, not after them.
    auto r = srv.client().Get("/api/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(threads(), before);
    // Asking again about a connection that has already ended still reports the end, so sockets
    // closed early keep counting until the last one follows.
    EXPECT_TRUE(wait_until([&] { return std::all_of(idle.begin(), idle.end(), closed_by_server); }))
        << "idle connections are closed after their time";
    // The server closing its end does not release the descriptors on this side.
    for (int fd : idle) ::close(fd);
}

TEST_F(SyncServerTest, AudioRoundTripReplacesTheFileWhole) {
    std::string wav(300'000, '\0');
    // The product wraps at 256, and because 7 is odd the pattern runs through all byte values,
    // including zero, CR and LF. Any handling of the audio as text would show up in the
    // comparison.
    for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<char>(i * 7);
    auto up = http.Post("/api/sync/audio/0b7a1d3e-aaaa-4bbb-8ccc-123456789abc", wav, "audio/wav");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(body_of(up), (json{{"status", "ok"}}));
    EXPECT_EQ(read_file(srv.server->audio_dir() / "0b7a1d3e-aaaa-4bbb-8ccc-123456789abc.wav"), wav);

    auto down = http.Get("/api/sync/audio/0b7a1d3e-aaaa-4bbb-8ccc-123456789abc");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 200);
    EXPECT_EQ(down->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(down->body, wav);

    // Much shorter than the first upload, so writing over the old file without cutting it off
    // would leave old bytes behind "short".
    auto again = http.Post("/api/sync/audio/0b7a1d3e-aaaa-4bbb-8ccc-123456789abc", "short", "audio/wav");
    ASSERT_TRUE(again);
    EXPECT_EQ(http.Get("/api/sync/audio/0b7a1d3e-aaaa-4bbb-8ccc-123456789abc")->body, "short");
    // Two uploads under one id leave one file, with no temporary file next to it.
    EXPECT_EQ(files_under(srv.server->audio_dir()).size(), 1u);
}

// The id is well formed and merely unknown, hence 404. Ids of a forbidden form get 400 instead, as
// the traversal tests show.
TEST_F(SyncServerTest, MissingAudioIs404AudioNotFound) {
    auto r = http.Get("/api/sync/audio/no-such-note");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_of(r), (json{{"error", "Audio not found"}}));
}

TEST_F(SyncServerTest, ReadersNeverSeeAHalfWrittenAudioFile) {
    const std::string a(400'000, 'A'), b(900'000, 'B');
    // Stored before the reader starts, so that a download can demand 200 from the first round on.
    ASSERT_EQ(http.Post("/api/sync/audio/race", a, "audio/wav")->status, 200);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A separate client gives the uploads their own connection, so they can overlap with the
        // downloads.
        auto c = srv.client();
        // Starts with b because the file already holds a, so each upload changes the content. The
        // two differ in length as well as in letter, so a mixture of both or a cut-off file
        // matches neither.
        for (int i = 0; i < 20; ++i) c.Post("/api/sync/audio/race", i % 2 ? a : b, "audio/wav");
        done = true;
    });
    int reads = 0;
    while (!done) {
        auto r = http.Get("/api/sync/audio/race");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        ASSERT_TRUE(r->body == a || r->body == b) << "got " << r->body.size() << " bytes";
        ++reads;
    }
    writer.join();
    // Guards against an empty pass: had the writer finished before the loop began, nothing would
    // have been compared.
    EXPECT_GT(reads, 0);
}

namespace {

struct Traversal {
    std::string name;
    std::string segment;  // as sent on the wire, after /api/sync/audio/
};
TELLWISE_PRINT_ROW_BY_NAME(Traversal)

class SyncServerTraversal : public SyncServerTest, public ::testing::WithParamInterface<Traversal> {};

// A file beside the audio folder that a traversal would reach.
TEST_P(SyncServerTraversal, IsRefusedWith400BeforeAnyFileIsTouched) {
    // The parent folder is where a single ".." step out of the audio folder leads.
    const fs::path outside = srv.server->audio_dir().parent_path();
    // Planted both with and without the extension, because the server stores the id "abc" as
    // "abc.wav" and an escaping name could therefore end at either file.
    write_file(outside / "secret.wav", "secret");
    write_file(outside / "secret", "secret");
    // Taken after the two files are planted and over the whole temporary directory, so a file
    // created anywhere in it shows up in the final comparison.
    const auto before = files_under(srv.dir.path());

    const std::string path = "/api/sync/audio/" + GetParam().segment;
    // Sent over a bare socket so that no client library tidies or re-encodes the path first.
    // "Connection: close" matters because raw_request reads until the server closes.
    auto get = raw_request(srv.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(get.status, 400) << get.body;
    // This also rules out an error message that repeats the requested name.
    EXPECT_EQ(get.body.find("secret"), std::string::npos);
    // The length of 4 matches "evil", so the request is complete and the refusal cannot be put
    // down to a truncated body.
    auto post = raw_request(srv.port(), "POST " + path +
                                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n\r\n"
                                            "evil");
    EXPECT_EQ(post.status, 400) << post.body;
    EXPECT_TRUE(json::parse(post.body).contains("error"));

    EXPECT_EQ(read_file(outside / "secret.wav"), "secret");
    EXPECT_EQ(read_file(outside / "secret"), "secret");
    EXPECT_EQ(files_under(srv.dir.path()), before);
}

// Not all of these leave the folder: "abc.wav", "abc%20def" and the 129 letters stay inside it and
// are refused for their form or length alone. In DoubleEncoded, "%252e" decodes once to "%2e",
// which must be refused as it stands. The Empty row leaves a path that ends in a slash.
INSTANTIATE_TEST_SUITE_P(
    Segments, SyncServerTraversal,
    ::testing::Values(Traversal{"DotDot", "../secret"}, Traversal{"DotDotNested", "a/../../secret"},
                      Traversal{"EncodedDots", "%2e%2e%2fsecret"}, Traversal{"EncodedDotsUpper", "%2E%2E/secret"},
                      Traversal{"EncodedSlash", "..%2Fsecret"}, Traversal{"DoubleEncoded", "%252e%252e%252fsecret"},
                      Traversal{"Backslash", "..\\secret"}, Traversal{"EncodedBackslash", "..%5Csecret"},
                      Traversal{"SingleDot", "."}, Traversal{"DotInName", "abc.wav"},
                      Traversal{"AbsolutePath", "%2Fetc%2Fpasswd"}, Traversal{"NulByte", "abc%00def"},
                      Traversal{"Newline", "abc%0Adef"}, Traversal{"Space", "abc%20def"},
                      Traversal{"Colon", "C:secret"}, Traversal{"NonAscii", "%C3%A9t%C3%A9"},
                      Traversal{"Empty", ""}, Traversal{"TooLong", std::string(129, 'a')}),
    [](const auto& info) { return info.param.name; });

}  // namespace

TEST_F(SyncServerTest, DevicesAreListedMostRecentFirst) {
    // An empty list of notes still records the device. The older phone is pushed first, so listing
    // in insertion order would fail.
    push({}, DeviceInfo{"p1", "Old phone", "android", 100, ""});
    push({}, DeviceInfo{"p2", "New phone", "ios", 200, ""});
    auto r = http.Get("/api/devices");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The braces build a JSON array here, because its elements are objects and not pairs of a key
    // and a value.
    EXPECT_EQ(body_of(r), (json{DeviceInfo{"p2", "New phone", "ios", 200, ""}.to_json(),
                                DeviceInfo{"p1", "Old phone", "android", 100, ""}.to_json()}));
}

TEST_F(SyncServerTest, DatabaseFailuresBecomeErrorReplies) {
    {
        // A second connection to the same file removes the tables underneath the running server.
        // The inner scope closes it before the first request.
        SqliteConnection raw(srv.dir / "sync.db");
        raw.execute("DROP TABLE transcriptions; DROP TABLE devices");
    }
    ScopedLogCapture log;
    auto get = http.Get("/api/sync/transcriptions");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 500);
    EXPECT_NE(body_of(get)["error"].get<std::string>().find("no such table"), std::string::npos);
    EXPECT_TRUE(log->contains("Error in GET /transcriptions: "));
    auto devices = http.Get("/api/devices");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->status, 500);
    EXPECT_TRUE(log->contains("Error getting devices: "));
    auto pushed = push({make_note("a", 1)});
    ASSERT_TRUE(pushed);
    // A failing push answers 400 even when the database is at fault, unlike the two GET routes
    // above with their 500.
    EXPECT_EQ(pushed->status, 400);
}

TEST_F(SyncServerTest, NotesStoredBeforeAFailurePassToTheCallback) {
    {
        SqliteConnection raw(srv.dir / "sync.db");
        // The trigger lets only the insert of "c" fail. ABORT undoes just the failing statement,
        // so rows written before it can remain.
        raw.execute(
            "CREATE TRIGGER fail_c BEFORE INSERT ON transcriptions WHEN NEW.uuid = 'c' "
            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    }
    // The order matters: a and b are written, c fails, and d is not stored either, which gives the
    // count of 2.
    auto r = push({make_note("a", 1), make_note("b", 1), make_note("c", 1), make_note("d", 1)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(srv.db->get_transcription_count(), 2);  // a and b stay written
    // The callback must hear of a and b although the sender gets an error, since both are in the
    // database by then.
    ASSERT_EQ(srv.received().size(), 1u);
    EXPECT_EQ(srv.received()[0].size(), 2u);
}

TEST_F(SyncServerTest, UnknownRoutesAnswerJson404) {
    auto r = http.Get("/api/nothing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_TRUE(body_of(r).contains("error"));
}

TEST(SyncServerLifecycle, StartTwiceStopAndStartAgainOnTheSamePort) {
    TempDir dir;
    IsolatedUser user(dir.path());
    SyncDatabase db(dir / "sync.db");
    SyncServerOptions options{.bind_address = "127.0.0.1", .audio_dir = dir / "audio", .limits = {}};
    // Port 0 lets the system choose a free one, so the real number is known only after the start.
    SyncServer server(db, DESKTOP_ID, "Desk", 0, {}, options);
    EXPECT_FALSE(server.is_running());
    server.stop();  // nothing to stop
    ASSERT_TRUE(server.start());
    ScopedLogCapture log;
    // A second start reports success and only logs that the server is already running.
    EXPECT_TRUE(server.start());
    EXPECT_TRUE(log->contains("Sync server already running"));
    const int port = server.port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(fs::is_directory(dir / "audio"));

    // A kept-alive connection does not hold the stop up for long.
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    // Leaves an open, idle connection behind, which stop must not wait for at length.
    ASSERT_EQ(c.Get("/api/ping")->status, 200);
    server.stop();
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(log->contains("Sync server stopped"));

    // The port is free again at once, for this server or another one.
    SyncServer second(db, DESKTOP_ID, "Desk", port, {}, options);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.port(), port);
    second.stop();
    ASSERT_TRUE(server.start());
    // The port is asked for again, because this server was built with port 0 and need not get its
    // earlier number back.
    EXPECT_EQ(httplib::Client("127.0.0.1", server.port()).Get("/api/ping")->status, 200);
}

TEST(SyncServerLifecycle, PortTakenByAnotherProgramFailsTheStart) {
    TempDir dir;
    IsolatedUser user(dir.path());
    SyncDatabase db(dir / "sync.db");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one. getsockname then writes the chosen port
    // back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    ScopedLogCapture log;
    SyncServer server(db, DESKTOP_ID, "Desk", port, {},
                      SyncServerOptions{.bind_address = "127.0.0.1", .audio_dir = dir / "audio", .limits = {}});
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(log->contains("Port " + std::to_string(port) + " is already in use"));
    ::close(fd);
    // The failed start must leave the object usable: once the other socket is closed, the same
    // server starts on the same port.
    EXPECT_TRUE(server.start());
}

TEST(SyncServerLifecycle, LeftoverPartialUploadsAreRemovedAtConstruction) {
    TempDir dir;
    IsolatedUser user(dir.path());
    SyncDatabase db(dir / "sync.db");
    write_file(dir / "audio" / ".abc.wav.1234abcd.part", "half");
    write_file(dir / "audio" / "abc.wav", "whole");
    // Never started, so the clean-up has to happen in the constructor. Only the partial file goes,
    // and the finished recording stays.
    SyncServer server(db, DESKTOP_ID, "Desk", 0, {}, SyncServerOptions{.audio_dir = dir / "audio", .limits = {}});
    EXPECT_FALSE(fs::exists(dir / "audio" / ".abc.wav.1234abcd.part"));
    EXPECT_EQ(read_file(dir / "audio" / "abc.wav"), "whole");
}

TEST(SyncServerLocalIp, IsADottedIpv4Address) {
    const std::string ip = SyncServer::get_local_ip();
    // inet_pton returns 1 only for a complete dotted address; an empty string or a host name gives
    // 0.
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}
