/*
 * Runs an HTTP server on a thread of its own and lets pooled request threads exchange notes and
 * audio with a phone. start() binds the port, then hands the server to the serving thread; stop()
 * signals, joins and only then destroys it. A request first meets the size check, then its route
 * handler, which turns exceptions into JSON errors. Pushed notes are parsed whole, merged into the
 * database by update time and passed to the callback. Audio bypasses the database and is streamed
 * to and from files named by a checked id.
 */
#include "sync/sync_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging_config.h"
#include "platform/network_info.h"
#include "platform/thread_name.h"
#include "sync/connection_pool.h"
#include "sync/ping_response.h"
#include "sync/record_fields.h"
#include "sync/staged_file.h"
#include "sync/sync_paths.h"
#include "sync/sync_payload.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.server"); }

constexpr const char* AUDIO_PREFIX = "/api/sync/audio/";
constexpr std::size_t MAX_AUDIO_ID_LENGTH = 128;
constexpr std::size_t FILE_CHUNK_BYTES = 64 * 1024;

// Indent -1 gives compact JSON on one line; bytes that are not valid UTF-8 go out as the
// replacement character instead of making dump() throw.
void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // Stored text that is not valid UTF-8 (a file edited by hand) must not
    // make the reply itself fail.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply_json(res, status, {{"error", text}});
}

// The query parameter `since`: a whole number, optionally signed and padded
// with blanks; anything else counts as 0. Values beyond 64 bits clamp.
std::int64_t parse_since(std::string text) {
    // Takes unsigned char because std::isspace is undefined for negative values, which the bytes
    // of non-ASCII text can be where char is signed.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    text.erase(text.begin(), first);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // from_chars gets digits only, so it consumes all of them and its end pointer needs no check.
    // " -42 " is trimmed, loses its sign and yields -42, while "12a", "+-5" and a lone "-" yield
    // 0.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // On overflow from_chars leaves magnitude at 0, so the error code has to be tested as well.
    // "-9223372036854775808" also takes this branch, its magnitude being one above max, and the
    // clamp returns exactly that value.
    if (ec == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(max))
        return negative ? std::numeric_limits<std::int64_t>::min() : max;
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// The declared body length, when the request declares one.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string value = req.get_header_value("Content-Length");
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A value counts only when it is decimal digits to its end: for "12x" from_chars stops at the
    // x, and the result is nullopt, as for a missing header.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

std::string too_large_text(std::size_t limit) { return fmt::format("Request body larger than {} bytes", limit); }

}  // namespace

// The database is held by reference and must outlive the server. The options arrive by value, so
// their strings and path can be moved out.
SyncServer::SyncServer(SyncDatabase& database, std::string device_id, std::string device_name, int port,
                       ReceivedCallback on_received, SyncServerOptions options)
    : database_(database),
      device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      port_(port),
      on_received_(std::move(on_received)),
      bind_address_(std::move(options.bind_address)),
      audio_dir_(options.audio_dir.empty() ? get_sync_audio_dir() : std::move(options.audio_dir)),
      limits_(options.limits) {
    // Throws when the folder cannot be created, in which case no server object comes into being.
    fs::create_directories(audio_dir_);
    // Uploads cut short by a crash leave their temporary files behind.
    std::error_code ec;
    // Runs before this object can serve, so it cannot remove an upload of its own in progress. A
    // folder that cannot be opened gives an empty loop, and a failed removal is ignored.
    for (const auto& entry : fs::directory_iterator(audio_dir_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(StagedFile::PART_SUFFIX)) fs::remove(entry.path(), ec);
    }
}

// Needed because destroying a std::thread that is still joinable terminates the program.
SyncServer::~SyncServer() { stop(); }

std::string SyncServer::get_local_ip() { return platform::local_ipv4_address(); }

// Without dots, slashes or backslashes, id + ".wav" remains a single file name directly inside the
// audio folder. The ranges are spelled out so that the locale has no say in what counts as a
// letter.
bool SyncServer::is_valid_audio_id(std::string_view id) {
    return !id.empty() && id.size() <= MAX_AUDIO_ID_LENGTH && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool SyncServer::start() {
    std::lock_guard lock(lifecycle_mutex_);
    if (running_) {
        log().warning("Sync server already running");
        return true;
    }
    // The serving thread clears running_ as its last step but stays joinable, and assigning a new
    // thread over a joinable one would terminate the program. The join also precedes the reset
    // because that thread uses the server through a raw pointer.
    if (serve_thread_.joinable()) serve_thread_.join();  // serving ended by itself earlier
    server_.reset();

    // Built in a local and moved into the member only once the port is bound, so an early return
    // discards it and leaves server_ empty.
    auto server = std::make_unique<httplib::Server>();
    // A new flag for each start, since stop() leaves the previous one set. It is shared because
    // the connection pool holds it too.
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    int bound = -1;
    try {
        server->set_socket_options(
            [](socket_t s) { platform::configure_listening_socket(static_cast<std::uintptr_t>(s)); });
        // The library has one maximum for the whole server, so it gets the larger limit; the
        // pre-routing handler applies the smaller one per route.
        server->set_payload_max_length(std::max(limits_.max_audio_body_bytes, limits_.max_json_body_bytes));
        // Headers and body leave in separate writes; without this, Nagle's
        // algorithm and the client's delayed ACK hold every reply ~40 ms.
        server->set_tcp_nodelay(true);
        server->set_keep_alive_max_count(100);
        server->set_keep_alive_timeout(2);
        server->set_read_timeout(limits_.read_timeout_seconds);
        const auto limits = limits_;
        // The library calls this when listening begins and takes ownership of the returned pool.
        // Limits and flag are captured by value, so the pool does not reach back into this object.
        server->new_task_queue = [limits, stopping] {
            return new ConnectionPool(limits.max_concurrent_connections, limits.max_waiting_connections, stopping);
        };
        add_routes(*server);
        // Binding is separate from listening so that a failure can be returned from start()
        // instead of surfacing later on the thread. Both calls are reduced to one number: the
        // port, or -1 for failure.
        bound = port_ == 0 ? server->bind_to_any_port(bind_address_)
                           : (server->bind_to_port(bind_address_, port_) ? port_ : -1);
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to start sync server: {}", e.what()));
        return false;
    }
    if (bound <= 0) {
        log().error(fmt::format("Port {} is already in use", port_));
        return false;
    }

    // All three members are set before the thread exists, because it reads stopping_ and clears
    // running_. Setting running_ afterwards could overwrite the false of a thread that had already
    // ended.
    server_ = std::move(server);
    stopping_ = stopping;
    running_ = true;
    try {
        serve_thread_ = std::thread([this, srv = server_.get()] {
            platform::set_current_thread_name("SyncServer");
            try {
                // Blocks until the server stops. A false result is logged only when stop() has not
                // set the flag.
                if (!srv->listen_after_bind() && !stopping_->load()) log().error("Server error: listening failed");
            } catch (const std::exception& e) {
                log().error(fmt::format("Server error: {}", e.what()));
            }
            running_ = false;
        });
    } catch (const std::exception& e) {
        running_ = false;
        server_.reset();
        log().error(fmt::format("Failed to start sync server: {}", e.what()));
        return false;
    }
    // stop() only reaches a server that has entered its accept loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Also ends when the thread has cleared running_, so a listen that fails at once does not cost
    // the full five seconds.
    while (!server_->is_running() && running_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Replaces a requested port 0 for good: if the system picked 50123, a later start() after
    // stop() asks for 50123 again.
    port_ = bound;
    log().info(fmt::format("Sync server started on port {}", port_));
    return true;
}

void SyncServer::stop() {
    std::lock_guard lock(lifecycle_mutex_);
    if (!server_) return;
    // Read before the join, because the serving thread clears running_ on its way out and the
    // final log line would then be lost.
    const bool was_running = running_;
    try {
        // Set before the server is told to stop, so that the serving thread, on returning from its
        // loop, finds the flag and does not log a deliberate stop as an error.
        stopping_->store(true);
        server_->stop();
        // Joining while holding lifecycle_mutex_ cannot deadlock on that mutex, since the serving
        // thread does not take it. The server may be destroyed only after this join.
        if (serve_thread_.joinable()) serve_thread_.join();
    } catch (const std::exception& e) {
        log().error(fmt::format("Error stopping server: {}", e.what()));
    }
    server_.reset();
    running_ = false;
    if (was_running) log().info("Sync server stopped");
}

// Runs before the port is bound, so no request can arrive while handlers are still being
// registered. The route lambdas keep this pointer, which holds because the destructor stops the
// server first.
void SyncServer::add_routes(httplib::Server& server) {
    const auto limits = limits_;
    // Decided before any body is read: what a route may receive at most.
    server.set_pre_routing_handler([limits](const httplib::Request& req, httplib::Response& res) {
        const bool audio_post = req.method == "POST" && req.path.rfind(AUDIO_PREFIX, 0) == 0;
        const bool push = req.method == "POST" && req.path == "/api/sync/transcriptions";
        const std::size_t allowed = audio_post ? limits.max_audio_body_bytes : limits.max_json_body_bytes;
        // Only a declared length above the limit is refused: with the default 32 MiB, a push
        // announcing 33554432 bytes passes and one announcing 33554433 gets a 413. Bodies without
        // a declared length are counted in the upload handlers.
        if (auto n = content_length(req); n && *n > allowed) {
            reply_error(res, 413, too_large_text(allowed));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only the two upload routes count a body as it streams in; others
        // would buffer it whole.
        if (!audio_post && !push && req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
            reply_error(res, 411, "A Content-Length is required");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A reply that already has a body, such as "Audio not found", keeps it; the texts below
        // serve errors that come without one.
        if (!res.body.empty()) return;
        switch (res.status) {
        case 404: return reply_error(res, 404, "Not found");
        case 405: return reply_error(res, 405, "Method not allowed");
        case 413: return reply_error(res, 413, "Request body too large");
        default: return reply_error(res, res.status, res.status < 500 ? "Bad request" : "Server error");
        }
    });
    // Catches what escapes a handler, for instance from handle_ping, which has no try block of its
    // own. The text set first remains for exceptions not derived from std::exception.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string text = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        log().error(fmt::format("Unhandled error in a sync request: {}", text));
        reply_error(res, 500, text);
    });

    server.Get("/api/ping", [this](const httplib::Request&, httplib::Response& res) { handle_ping(res); });
    server.Get("/api/sync/transcriptions",
               [this](const httplib::Request& req, httplib::Response& res) { handle_get_transcriptions(req, res); });
    server.Post("/api/sync/transcriptions",
                [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    handle_push(req, res, reader);
                });
    // Everything after the prefix, slashes and control characters included,
    // so that every malformed name reaches the check (and a 400), not a 404.
    const std::string audio_pattern = std::string(AUDIO_PREFIX) + R"(([\s\S]*))";
    server.Get(audio_pattern,
               [this](const httplib::Request& req, httplib::Response& res) { handle_get_audio(req, res); });
    server.Post(audio_pattern,
                [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    handle_post_audio(req, res, reader);
                });
    server.Get("/api/devices", [this](const httplib::Request&, httplib::Response& res) { handle_devices(res); });
}

void SyncServer::handle_ping(httplib::Response& res) {
    PingResponse ping;
    ping.device = device_name_;
    reply_json(res, 200, ping.to_json());
}

void SyncServer::handle_get_transcriptions(const httplib::Request& req, httplib::Response& res) {
    try {
        const std::int64_t since = req.has_param("since") ? parse_since(req.get_param_value("since")) : 0;
        SyncPayload payload;
        payload.device_info = {device_id_, device_name_, SYNC_PLATFORM, current_time_ms(), ""};
        // Zero, negative and unreadable values all fetch every note; since=-5 does so too, and the
        // reply still carries -5 as its since.
        payload.transcriptions =
            since > 0 ? database_.get_transcriptions_since(since) : database_.get_all_transcriptions();
        payload.since = since;
        log().info(fmt::format("Sending {} transcriptions", payload.transcriptions.size()));
        reply_json(res, 200, payload.to_json());
    } catch (const std::exception& e) {
        log().error(fmt::format("Error in GET /transcriptions: {}", e.what()));
        reply_error(res, 500, e.what());
    }
}

void SyncServer::handle_push(const httplib::Request&, httplib::Response& res,
                             const httplib::ContentReader& reader) {
    // Declared outside the try block so that the catch branch can still see which notes were
    // stored before a failure.
    std::vector<SyncTranscription> taken;
    try {
        const std::size_t limit = limits_.max_json_body_bytes;
        std::string body;
        bool too_large = false;
        const bool complete = reader([&](const char* data, std::size_t size) {
            // Checked before appending, so the buffer never exceeds the limit even when a chunked
            // body declared no length.
            if (body.size() + size > limit) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        // Comes before the completeness test, because refusing a chunk also makes the reader
        // report failure and would otherwise end as a 400.
        if (too_large) return reply_error(res, 413, too_large_text(limit));
        if (!complete) throw std::runtime_error("the request body could not be read");

        // The whole payload is parsed and counted before the first database write, so one
        // malformed note or an excessive count rejects the push with nothing stored.
        SyncPayload payload = SyncPayload::parse(body);
        if (payload.transcriptions.size() > limits_.max_notes_per_push)
            return reply_error(res, 413,
                               fmt::format("Too many transcriptions in one push ({}, at most {})",
                                           payload.transcriptions.size(), limits_.max_notes_per_push));
        database_.upsert_device(payload.device_info);
        merge(payload.transcriptions, taken);
        log().info(fmt::format("Merged {} transcriptions from {}", taken.size(), payload.device_info.device_name));
        notify(taken);
        reply_json(res, 200, {{"status", "ok"}, {"merged", taken.size()}});
    } catch (const std::exception& e) {
        log().error(fmt::format("Error in POST /transcriptions: {}", e.what()));
        // Notes stored before the failure stay stored, and a retried push
        // will not bring them again: pass them on now.
        notify(taken);
        reply_error(res, 400, e.what());
    }
}

// The newer update time wins, and equal times keep the stored note: against a stored 1000, an
// incoming 1000 is skipped and 1001 replaces it. Repeating a push therefore merges nothing the
// second time. Notes bearing this desktop's id are only marked as synced, their pushed content
// being ignored.
void SyncServer::merge(const std::vector<SyncTranscription>& notes, std::vector<SyncTranscription>& taken) {
    for (const auto& note : notes) {
        if (note.device_id == device_id_) {
            // The phone hands back a note that came from this desktop.
            database_.mark_synced(note.uuid);
            continue;
        }
        const auto stored = database_.get_transcription_by_uuid(note.uuid);
        if (stored && note.updated_at <= stored->updated_at) continue;
        database_.upsert_transcription(note, SyncDatabase::STATUS_SYNCED);
        // Added only after the upsert has returned, so the list never names a note whose storing
        // threw.
        taken.push_back(note);
    }
}

// Runs on the request thread before the reply is sent, so a slow receiver delays the phone's
// answer. The emptiness test on the callback matters because calling an empty std::function
// throws.
void SyncServer::notify(const std::vector<SyncTranscription>& taken) {
    if (taken.empty() || !on_received_) return;
    try {
        on_received_(taken);
    } catch (const std::exception& e) {
        // The notes are stored; a receiver's failure is its own.
        log().error(fmt::format("Error in the received-notes callback: {}", e.what()));
    }
}

void SyncServer::handle_get_audio(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    if (!is_valid_audio_id(id)) return reply_error(res, 400, "Invalid audio id");
    try {
        // Shared because the content provider runs after this handler has returned, and its
        // std::function wrapper needs a copyable capture, which a stream itself is not.
        auto file = std::make_shared<std::ifstream>(audio_dir_ / (id + ".wav"), std::ios::binary);
        if (!*file) return reply_error(res, 404, "Audio not found");
        file->seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(file->tellg());
        file->seekg(0);
        log().info(fmt::format("Sending audio for {}...", id.substr(0, 8)));
        res.status = 200;
        res.set_content_provider(size, "audio/wav",
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buf(std::min(length, FILE_CHUNK_BYTES));
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                     const auto got = file->gcount();
                                     if (got <= 0) return false;
                                     return sink.write(buf.data(), static_cast<std::size_t>(got));
                                 });
    } catch (const std::exception& e) {
        log().error(fmt::format("Error getting audio: {}", e.what()));
        reply_error(res, 500, e.what());
    }
}

void SyncServer::handle_post_audio(const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    const std::string id = req.matches[1];
    if (!is_valid_audio_id(id)) return reply_error(res, 400, "Invalid audio id");
    try {
        const std::size_t limit = limits_.max_audio_body_bytes;
        // Repeated from the constructor so that a folder deleted while the server runs is created
        // again.
        fs::create_directories(audio_dir_);
        StagedFile file(audio_dir_ / (id + ".wav"));
        bool too_large = false;
        std::string write_error;
        const bool complete = reader([&](const char* data, std::size_t size) {
            if (file.size() + size > limit) {
                too_large = true;
                return false;
            }
            // A write failure is caught here and its text carried out, so that the exception does
            // not travel through the library's reader.
            try {
                file.write(data, size);
            } catch (const std::exception& e) {
                write_error = e.what();
                return false;
            }
            return true;
        });
        // The order tells the causes apart: an oversized body, a failed write and a broken
        // connection all make the reader return false. commit() is reached only when the body
        // arrived whole and each write succeeded.
        if (too_large) return reply_error(res, 413, too_large_text(limit));
        if (!write_error.empty()) throw std::runtime_error(write_error);
        if (!complete) throw std::runtime_error("the upload ended early");
        file.commit();
        log().info(fmt::format("Saved audio for {}...: {} bytes", id.substr(0, 8), file.size()));
        reply_json(res, 200, {{"status", "ok"}});
    } catch (const std::exception& e) {
        log().error(fmt::format("Error saving audio: {}", e.what()));
        reply_error(res, 500, e.what());
    }
}

void SyncServer::handle_devices(httplib::Response& res) {
    try {
        // An explicit array, so that having no devices answers [] and not null.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& d : database_.get_all_devices()) list.push_back(d.to_json());
        reply_json(res, 200, list);
    } catch (const std::exception& e) {
        log().error(fmt::format("Error getting devices: {}", e.what()));
        reply_error(res, 500, e.what());
    }
}

}  // namespace tellwise
