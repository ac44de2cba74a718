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
// Failures answer {"error": text}. Every request is served on a thread of the
// server's pool, with its own database connection.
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

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace tellwise {

// What a LAN-facing server refuses to take on. Bodies above a limit and
// pushes with too many notes are answered 413.
struct SyncServerLimits {
    std::size_t max_json_body_bytes = 32u << 20;    // a push of notes
    std::size_t max_audio_body_bytes = 512u << 20;  // one recording (streamed to disk)
    std::size_t max_notes_per_push = 20000;
    std::size_t max_concurrent_connections = 16;    // served at once (threads)
    std::size_t max_waiting_connections = 64;       // accepted, waiting for a thread
    int read_timeout_seconds = 5;                   // a client that stops sending is dropped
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

    // The port asked for, or after a successful start the port bound.
    int port() const { return port_; }
    const std::filesystem::path& audio_dir() const { return audio_dir_; }

    // The desktop's address on the local network, "127.0.0.1" when unknown.
    static std::string get_local_ip();

    // Whether an audio route's path segment may name a file: 1 to 128
    // letters, digits and hyphens, nothing else.
    static bool is_valid_audio_id(std::string_view id);

private:
    void add_routes(httplib::Server& server);
    void handle_ping(httplib::Response& res);
    void handle_get_transcriptions(const httplib::Request& req, httplib::Response& res);
    void handle_push(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handle_get_audio(const httplib::Request& req, httplib::Response& res);
    void handle_post_audio(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handle_devices(httplib::Response& res);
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
    std::unique_ptr<httplib::Server> server_;
    std::thread serve_thread_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::atomic<bool> running_{false};
};

}  // namespace tellwise
