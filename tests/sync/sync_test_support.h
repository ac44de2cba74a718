#pragma once
// Shared pieces of the sync tests: notes to push, a server on loopback with
// its own database and folders, and a raw HTTP client for requests that a
// well-behaved client library would refuse to send.
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"
#include "sync/sync_database.h"
#include "sync/sync_payload.h"
#include "sync/sync_server.h"

namespace tellwise::test {

inline const std::string DESKTOP_ID = "11111111-1111-4111-8111-111111111111";
inline const std::string PHONE_ID = "22222222-2222-4222-8222-222222222222";

SyncTranscription make_note(const std::string& uuid, std::int64_t updated_at,
                            const std::string& device_id = PHONE_ID, const std::string& content = "");
DeviceInfo phone_device(const std::string& id = PHONE_ID, const std::string& name = "Pixel");
std::string push_body(const std::vector<SyncTranscription>& notes, const DeviceInfo& device = phone_device());

// A TCP connection to 127.0.0.1:port whose reads give up after
// `read_timeout_s`; the caller closes it. Throws when it cannot connect.
int connect_loopback(int port, int read_timeout_s = 5);

// A connection to 127.0.0.1:port from `source` (another loopback address
// stands for another machine on the network), reads and writes giving up
// after `timeout_s`; -1 when refused. The caller closes it.
int connect_from(int port, const char* source = "127.0.0.1", int timeout_s = 10);
// Sends all of `data`; false once the peer stops taking it.
bool send_all(int fd, std::string_view data);
// The status of one reply read from `fd` (its head and a Content-Length
// body), 0 when the connection ends or times out first.
int read_reply(int fd, std::string* body = nullptr);

struct RawReply {
    int status = 0;  // 0: no reply (connection closed or timed out)
    std::string body;
};
// Sends `request` as it is over a new TCP connection to 127.0.0.1:port and
// reads until the server closes or `read_timeout_s` passes. A request that
// wants its reply should ask for "Connection: close" and not `half_close`
// (httplib takes a half-closed peer for gone and does not answer); one that
// is sent only to be survived is half-closed, so the server never waits
// for more.
RawReply raw_request(int port, const std::string& request, bool half_close = false, int read_timeout_s = 5);

// A SyncServer on 127.0.0.1 and an ephemeral port, with its database and
// audio folder in a temporary folder, and the received notes recorded.
class LoopbackServer {
public:
    explicit LoopbackServer(SyncServerLimits limits = {});
    ~LoopbackServer();

    httplib::Client client() const;
    int port() const { return server->port(); }
    std::vector<std::vector<SyncTranscription>> received() const;

    TempDir dir;
    std::unique_ptr<IsolatedUser> user;
    std::unique_ptr<SyncDatabase> db;
    std::unique_ptr<SyncServer> server;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<SyncTranscription>> received_;
};

}  // namespace tellwise::test
