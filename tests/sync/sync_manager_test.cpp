/*
 * Checks what SyncManager leaves behind in its settings file, status, log and port while sync is
 * off, when a start fails and after a stop. The fixture gives every test its own temporary
 * directory, user and settings, and options() builds a configuration limited to loopback. Tests
 * that follow status changes call record() before starting, so that each reported status lands in
 * a shared vector in order. The two socket helpers supply a port that is taken or one that was
 * just free, which lets the tests provoke a failed bind and later prove that a port was released.
 */
#include "sync/sync_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "core/log_capture.h"
#include "sync_test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// Only the presence of the variable counts; an empty value also means yes.
bool in_avahi_netns() { return std::getenv("TELLWISE_AVAHI_NETNS") != nullptr; }

// Holds a TCP port on all interfaces, as another program would.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // True only if both steps worked, so bound() also tells whether the port was free at that
        // moment.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning so that the manager under test can bind the port itself.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the test namespace no avahi-daemon may be reached, so
        // nothing is ever announced on this machine's real network.
        if (!in_avahi_netns()) env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    }
    SyncManagerOptions options(int port = 0) {
        SyncManagerOptions o;
        o.port = port;
        o.server.bind_address = "127.0.0.1";
        o.server.audio_dir = dir / "audio";
        return o;
    }

    // Declared first because user and settings are built from its path; members are destroyed in
    // reverse order, so the directory also outlives them.
    TempDir dir;
    IsolatedUser user{dir.path()};
    ScopedEnv env;
    SettingsManager settings{dir / "settings.yaml"};
    std::vector<SyncStatus> statuses;
    std::mutex mutex;
    // The callback captures the fixture, which outlives a manager local to the test body. The lock
    // allows for statuses reported from another thread.
    void record(SyncManager& m) {
        m.set_callbacks(
            [this](const SyncStatus& s) {
                std::lock_guard lock(mutex);
                statuses.push_back(s);
            },
            {});
    }
};

}  // namespace

TEST_F(SyncManagerTest, DeviceIdentityIsCreatedOnceAndPersisted) {
    ScopedLogCapture log;
    std::string id;
    {
        SyncManager first(settings, options());
        id = first.get_device_id();
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(log->contains("Generated new device ID: " + id.substr(0, 8) + "..."));
        EXPECT_FALSE(first.is_enabled());
    }
    // Read after the first manager is gone. The second one gets a fresh SettingsManager, so the ID
    // can reach it only through the file.
    EXPECT_NE(read_file(dir / "settings.yaml").find("sync_device_id: " + id), std::string::npos);
    SettingsManager reloaded(dir / "settings.yaml");  // a new run of the program
    SyncManager second(reloaded, options());
    EXPECT_EQ(second.get_device_id(), id);
    EXPECT_FALSE(second.get_device_name().empty());
}

TEST_F(SyncManagerTest, WhileOffNothingIsStoredOrOpened) {
    SyncManager m(settings, options());
    EXPECT_EQ(m.add_transcription("hello"), std::nullopt);
    EXPECT_TRUE(m.get_all_transcriptions().empty());
    // Neither constructing the manager nor querying it may create the database while sync is off.
    EXPECT_FALSE(fs::exists(user.data_dir() / "sync.db"));
    const auto s = m.get_status();
    EXPECT_FALSE(s.enabled || s.server_running || s.mdns_running);
    EXPECT_EQ(s.local_ip, "");
    EXPECT_EQ(s.transcription_count, 0);
    EXPECT_EQ(s.error, std::nullopt);
}

TEST_F(SyncManagerTest, PortTakenFailsNamingThePortAndStopClearsTheError) {
    // bound() is deliberately left unchecked: if the bind here fails, the port is already held and
    // the start below must fail just the same.
    PortHolder holder(SyncServer::DEFAULT_PORT);  // taken by us, or already by someone else
    auto o = options(SyncServer::DEFAULT_PORT);
    // A wildcard bind conflicts with a holder on any local address, whereas loopback alone could
    // miss one.
    o.server.bind_address = "0.0.0.0";
    SyncManager m(settings, o);
    record(m);
    ScopedLogCapture log;
    EXPECT_FALSE(m.start());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_FALSE(statuses[0].enabled);
    EXPECT_FALSE(statuses[0].server_running);
    EXPECT_EQ(statuses[0].error, "Failed to start server on port 7777");
    EXPECT_EQ(m.get_status().error, "Failed to start server on port 7777");
    EXPECT_TRUE(log->contains("Failed to start server on port 7777"));
    EXPECT_EQ(m.add_transcription("x"), std::nullopt);

    // Stopping after a failed start still reports a status, now without the error.
    m.stop();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].error, std::nullopt);
    EXPECT_FALSE(statuses[1].enabled);
    EXPECT_TRUE(log->contains("Sync disabled"));
}

TEST_F(SyncManagerTest, WithoutTheMdnsResponderStartFailsAndReleasesEverything) {
    if (in_avahi_netns()) GTEST_SKIP() << "needs a machine without a reachable avahi-daemon";
    const int port = free_port();
    SyncManager m(settings, options(port));
    record(m);
    ScopedLogCapture log;
    // From the off state toggle() tries to start. The server comes up before mDNS fails, so the
    // failure has to undo a step that had succeeded.
    EXPECT_FALSE(m.toggle());
    EXPECT_TRUE(log->contains("Failed to start mDNS: "));
    const auto s = m.get_status();
    EXPECT_EQ(s.error, "Failed to start mDNS broadcast");
    EXPECT_FALSE(s.enabled || s.server_running || s.mdns_running);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().error, "Failed to start mDNS broadcast");
    // The server that had started is gone, and its port with it.
    PortHolder again(port);
    // PortHolder binds all interfaces, so a loopback listener left behind would make this false.
    EXPECT_TRUE(again.bound());
}
