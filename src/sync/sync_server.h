#pragma once
// The HTTP server the companion phone app talks to on the local network:
// ping, fetch and push notes, exchange audio files, list devices.
//
//   tellwise::SyncServer server(db, device_id, "MYPC", 7777,
//                               [](const auto& notes) { /* on a request thread */ });
//   if (!server.start()) ...   // false: port taken or server failed
//   ...
//   server.stop();
//
// Routes (JSON bodies, UTF-8):
//   GET  /api/ping                      -> PingResponse
//   GET  /api/sync/transcriptions?since -> SyncPayload of the desktop's notes
//   POST /api/sync/transcriptions       <- SyncPayload; -> {"status":"ok","merged":n}
//   GET  /api/sync/audio/{uuid}         -> audio/wav bytes, 404 "Audio not found"
//   POST /api/sync/audio/{uuid}         <- raw bytes;   -> {"status":"ok"}
//   GET  /api/devices                   -> [DeviceInfo]
// Failures answer {"error": text}. Requests are served by a few event-driven
// threads (GNU libmicrohttpd), each with its own database connection, so
// slow or idle clients cost a connection slot and a little memory, never a
// thread; the limits below bound what any client can make the server hold.
//
// start/stop/is_running may be called from any one owning thread; the
// callback runs on request threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_database.h"
#include "sync/sync_transcription.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tellwise {

// What a LAN-facing server refuses to take on. Bodies above a limit and
// pushes with too many notes are answered 413; a request line and headers
// that do not fit are refused (414/431) before more is read; clients over a
// connection limit are turned away at accept; a client too slow to send its
// request is disconnected.
struct SyncServerLimits {
    std::size_t max_json_body_bytes = 32u << 20;    // a push of notes
    std::size_t max_audio_body_bytes = 512u << 20;  // one recording (streamed to disk)
    std::size_t max_notes_per_push = 20000;
    // Pushes are held in memory until parsed: all of them together at most
    // this much; more at once are answered 503 and retried by the phone.
    std::size_t max_buffered_body_bytes = 96u << 20;
    // Each connection's request line and headers live in a buffer of this
    // size (the per-connection memory limit).
    std::size_t max_request_head_bytes = 32u << 10;
    std::size_t max_connections = 256;             // open at once, in total
    std::size_t max_connections_per_address = 64;  // from one client address
    std::size_t worker_threads = 4;                // event loops serving them
    // Time a client has for its request line and headers, from connecting
    // or from the end of its previous request.
    int request_head_seconds = 10;
    // A body must then arrive within this many seconds plus one more second
    // per min_body_bytes_per_second of it.
    int request_body_seconds = 10;
    std::size_t min_body_bytes_per_second = 64u << 10;
    // A connection on which nothing moves for this long is closed.
    int idle_seconds = 10;
};

struct SyncServerOptions {
    // All IPv4 interfaces: the phone reaches the desktop over the LAN.
    std::string bind_address = "0.0.0.0";
    // Empty: get_sync_audio_dir().
    std::filesystem::path audio_dir;
    SyncServerLimits limits;
};

class SyncServer {
public:
    static constexpr int DEFAULT_PORT = 7777;
    using ReceivedCallback = std::function<void(const std::vector<SyncTranscription>&)>;

    // Creates the audio folder (and its parents). Port 0 binds an ephemeral
    // port (see port() after start).
    SyncServer(SyncDatabase& database, std::string device_id, std::string device_name, int port = DEFAULT_PORT,
               ReceivedCallback on_received = {}, SyncServerOptions options = {});
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    // True when serving (also when it already was). False when the port is
    // taken or the server cannot start; nothing is left running then.
    bool start();
    // Ends serving, waits for the serving thread and releases the port.
    void stop();
    bool is_running() const { return running_; }

    // Bytes of pushes held in memory right now (at most
    // limits.max_buffered_body_bytes).
    std::size_t buffered_body_bytes() const { return buffered_bytes_.load(); }

    // The port asked for, or after a successful start the port bound.
    int port() const { return port_; }
    const std::filesystem::path& audio_dir() const { return audio_dir_; }

    // The desktop's address on the local network, "127.0.0.1" when unknown.
    static std::string get_local_ip();

    // Whether an audio route's path segment may name a file: 1 to 128
    // letters, digits and hyphens, nothing else.
    static bool is_valid_audio_id(std::string_view id);
    // Whether a pushed note's uuid may be stored: not empty, no control
    // characters.
    static bool is_valid_note_uuid(std::string_view uuid);

private:
    struct Request;
    struct Reply;
    class Watchdog;
    friend struct SyncServerCallbacks;

    // The reply to a request whose line and headers are in; null to read
    // the body first.
    std::unique_ptr<Reply> begin(MHD_Connection* connection, Request& request);
    // A piece of the body; a reply ends the request early.
    std::unique_ptr<Reply> take_body(Request& request, const char* data, std::size_t size);
    Reply finish(MHD_Connection* connection, Request& request);

    Reply handle_ping();
    Reply handle_get_transcriptions(MHD_Connection* connection);
    Reply handle_push(Request& request);
    Reply handle_get_audio(const std::string& id);
    Reply handle_post_audio(Request& request);
    Reply handle_devices();
    // Merges the payload's notes, adding each one taken over to `taken` as
    // soon as it is stored.
    void merge(const std::vector<SyncTranscription>& notes, std::vector<SyncTranscription>& taken);
    void notify(const std::vector<SyncTranscription>& taken);

    SyncDatabase& database_;
    const std::string device_id_;
    const std::string device_name_;
    int port_;
    ReceivedCallback on_received_;
    const std::string bind_address_;
    const std::filesystem::path audio_dir_;
    const SyncServerLimits limits_;

    std::mutex lifecycle_mutex_;
    MHD_Daemon* daemon_ = nullptr;
    std::unique_ptr<Watchdog> watchdog_;
    std::atomic<std::size_t> buffered_bytes_{0};
    std::atomic<bool> running_{false};
};

}  // namespace tellwise
