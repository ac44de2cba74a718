// Runs for real only inside the namespace that avahi_netns.sh sets up (its
// own dbus and avahi-daemon on a veth pair, 10.213.0.1 the local address);
// ctest starts it there as "sync_mdns_netns".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/log_capture.h"
#include "platform/network_info.h"
#include "sync/mdns_broadcaster.h"
#include "sync/sync_manager.h"
#include "sync_test_support.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

// One service as avahi-browse resolved it. All fields stay text exactly as printed, so the port is
// compared with "7777" and not with a number.
struct Resolved {
    std::string interface, name, type, domain, host, address, port, txt;
};

// run_process does not search PATH.
std::string find_program(const std::string& name) {
    // With PATH unset the two usual directories are searched. For "/usr/bin:/bin" (13 characters)
    // the first pass ends at the colon, position 8, and the next starts at 9; there find() returns
    // npos, min() cuts that to 13, and start becomes 14, which ends the loop.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    // Without an executable match the plain name comes back, so the caller gets no separate sign
    // that the search failed.
    return name;
}

// The resolved "=" lines of `avahi-browse -rpt _tellwise._tcp`.
std::vector<Resolved> browse() {
    const auto r = run_process({find_program("avahi-browse"), "-rpt", "_tellwise._tcp"}, {}, std::chrono::seconds(15));
    std::vector<Resolved> out;
    // This records a failure but does not return, so lines printed before a non-zero exit are
    // still parsed.
    if (r.exit_code != 0) ADD_FAILURE() << "avahi-browse: " << r.exit_code << " " << r.err;
    for (const auto& line : split_lines(r.out)) {
        // In the -p format only lines starting with "=" carry a host, address and port; the others
        // merely report that a service appeared or went.
        if (line.rfind("=;", 0) != 0) continue;
        std::vector<std::string> f;
        std::size_t start = 0;
        // The TXT field (last) may hold ';' inside quotes: split 9 times.
        for (int i = 0; i < 9; ++i) {
            const auto p = line.find(';', start);
            f.push_back(line.substr(start, p - start));
            start = p + 1;
        }
        f.push_back(line.substr(start));
        // Of the ten fields, f[0] is the "=" mark and f[2] the IP protocol; neither is kept. The
        // order here must match the members of Resolved.
        out.push_back({f[1], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
    }
    return out;
}

// After a withdrawal the goodbye packets take up to a second or two to clear
// the daemon's cache (both ends of the veth pair feed the same daemon).
bool withdrawn_within(std::chrono::seconds limit) {
    // A browse that exits with an error also gives an empty list, but it has already failed the
    // test by then, so it cannot pass for a withdrawal.
    return wait_until([] { return browse().empty(); }, limit, std::chrono::milliseconds(500));
}

class AvahiNetns : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the presence of the variable counts, not its value. A skip in SetUp() keeps the
        // test body from running.
        if (!std::getenv("TELLWISE_AVAHI_NETNS"))
            GTEST_SKIP() << "runs inside the test network namespace: see ctest 'sync_mdns_netns' "
                            "(tests/sync/avahi_netns.sh, needs root)";
    }
    // Declared before user, which is built from its path and must be destroyed first.
    TempDir dir;
    IsolatedUser user{dir.path()};
};

}  // namespace

// Follows one announcement from start to withdrawal. The second start() must succeed without
// announcing again, which shows only in the log.
TEST_F(AvahiNetns, AnnouncementIsSeenByADnsSdBrowser) {
    ScopedLogCapture log;
    MDNSBroadcaster mdns(7777, "TW-Desk");
    ASSERT_TRUE(mdns.start());
    EXPECT_TRUE(mdns.is_running());
    EXPECT_TRUE(log->contains("TW-Desk._tellwise._tcp.local. at 10.213.0.1:7777"));
    EXPECT_TRUE(mdns.start());
    EXPECT_TRUE(log->contains("mDNS already broadcasting"));

    const auto found = browse();
    ASSERT_FALSE(found.empty()) << "avahi-browse resolved nothing";
    for (const auto& r : found) {
        SCOPED_TRACE(r.interface);
        EXPECT_EQ(r.name, "TW-Desk");
        EXPECT_EQ(r.type, "_tellwise._tcp");
        EXPECT_EQ(r.domain, "local");
        EXPECT_EQ(r.host, "TW-Desk.local");
        EXPECT_EQ(r.address, "10.213.0.1");  // exactly the local address, on every interface
        EXPECT_EQ(r.port, "7777");
        // The quotes are part of the search, so the whole TXT entry has to match: "version=1.2.10"
        // would not pass for 1.2.1 below.
        EXPECT_NE(r.txt.find("\"platform=windows\""), std::string::npos) << r.txt;
        EXPECT_NE(r.txt.find("\"version=1.2.1\""), std::string::npos) << r.txt;
    }

    mdns.stop();
    EXPECT_FALSE(mdns.is_running());
    EXPECT_TRUE(log->contains("mDNS broadcast stopped"));
    EXPECT_TRUE(withdrawn_within(std::chrono::seconds(30)));
}

// Runs server, announcement and note store together through SyncManager, with a real HTTP push.
TEST_F(AvahiNetns, ManagerStartsOnceAnnouncesAndTakesAPush) {
    SettingsManager settings(dir / "settings.yaml");
    SyncManagerOptions o;
    // Port 0 lets the system pick a free port, so everything below uses the port reported by
    // get_status().
    o.port = 0;
    o.server.bind_address = "127.0.0.1";
    o.server.audio_dir = dir / "audio";
    SyncManager m(settings, o);
    // Guards both vectors, since a push may be reported from a server thread.
    std::mutex mutex;
    std::vector<SyncStatus> statuses;
    std::vector<std::vector<SyncTranscription>> received;
    m.set_callbacks(
        [&](const SyncStatus& s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        },
        [&](const std::vector<SyncTranscription>& notes) {
            std::lock_guard lock(mutex);
            received.push_back(notes);
        });
    ScopedLogCapture log;
    ASSERT_TRUE(m.start());
    EXPECT_TRUE(m.start());
    EXPECT_TRUE(log->contains("Sync already enabled"));
    auto s = m.get_status();
    EXPECT_TRUE(s.enabled && s.server_running && s.mdns_running);
    EXPECT_EQ(s.local_ip, "10.213.0.1");
    EXPECT_EQ(s.device_name, platform::host_name());
    EXPECT_EQ(s.last_sync_time, 0);
    EXPECT_EQ(s.error, std::nullopt);
    ASSERT_GT(s.port, 0);
    // Two start() calls, yet one status: the repeated call reports nothing.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].enabled);

    // One server, announced with its real port.
    const auto found = browse();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].name, platform::host_name());
    EXPECT_EQ(found[0].port, std::to_string(s.port));

    const auto uuid = m.add_transcription("From the desktop");
    ASSERT_TRUE(uuid);
    const auto before = m.get_status().transcription_count;
    httplib::Client c("127.0.0.1", s.port);
    const auto r = c.Post("/api/sync/transcriptions",
                          push_body({make_note("p1", 10), make_note("p2", 20), make_note("p3", 30)}),
                          "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    s = m.get_status();
    // A time in seconds would be near 1.7 billion and fall far below this bound, so the check also
    // proves that the unit is milliseconds.
    EXPECT_GT(s.last_sync_time, 1'600'000'000'000);
    EXPECT_EQ(s.transcription_count, before + 3);
    EXPECT_EQ(s.connected_devices, 1);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].size(), 3u);
        EXPECT_GT(statuses.back().last_sync_time, 0);  // reported after the push
    }
    // The note added on the desktop plus the three pushed ones.
    EXPECT_EQ(m.get_all_transcriptions().size(), 4u);

    m.stop();
    EXPECT_FALSE(m.get_status().enabled);
    // A stopped manager reports zero notes, although four were listed just before.
    EXPECT_EQ(m.get_status().transcription_count, 0);
    EXPECT_TRUE(withdrawn_within(std::chrono::seconds(30)));
    EXPECT_FALSE(c.Get("/api/ping"));
}
