#include "sync/sync_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging_config.h"
#include "platform/network_info.h"
#include "platform/thread_name.h"
#include "sync/ping_response.h"
#include "sync/record_fields.h"
#include "sync/staged_file.h"
#include "sync/sync_paths.h"
#include "sync/sync_payload.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.server"); }

using Clock = std::chrono::steady_clock;

constexpr const char* AUDIO_PREFIX = "/api/sync/audio/";
constexpr std::size_t MAX_AUDIO_ID_LENGTH = 128;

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

std::string too_large_text(std::size_t limit) { return fmt::format("Request body larger than {} bytes", limit); }

std::string json_text(const nlohmann::json& body) {
    // Stored text that is not valid UTF-8 (a file edited by hand) must not
    // make the reply itself fail.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every Content-Length header of the request, as sent.
std::vector<std::string> content_lengths(MHD_Connection* connection) {
    std::vector<std::string> values;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* out, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            if (key && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
                static_cast<std::vector<std::string>*>(out)->emplace_back(value ? value : "");
            return MHD_YES;
        },
        &values);
    return values;
}

std::optional<std::uint64_t> whole_number(const std::string& text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool header_contains(MHD_Connection* connection, const char* name, const char* text) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (!value) return false;
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(text) != std::string::npos;
}

}  // namespace

struct SyncServer::Reply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    int file = -1;  // sent instead of the body when set; closed with the reply
    std::uint64_t file_size = 0;
    bool busy = false;  // a 503 the client should retry

    static Reply json(unsigned status, const nlohmann::json& body) {
        Reply r;
        r.status = status;
        r.body = json_text(body);
        return r;
    }
    static Reply error(unsigned status, const std::string& text) { return json(status, {{"error", text}}); }
    static std::unique_ptr<Reply> early(unsigned status, const std::string& text) {
        return std::make_unique<Reply>(error(status, text));
    }
};

struct SyncServer::Request {
    enum class Route { PING, GET_NOTES, PUSH, GET_AUDIO, POST_AUDIO, DEVICES, NOT_FOUND };
    Route route = Route::NOT_FOUND;
    std::string audio_id;
    std::string body;          // a push, held once
    std::size_t charged = 0;   // of the server's buffered bytes
    std::unique_ptr<StagedFile> upload;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> declared;  // Content-Length
    bool refused = false;      // answered: the rest of the body is dropped
    // A refusal decided while the body arrives; the library takes a reply
    // only once the body has ended, so it waits here.
    std::unique_ptr<Reply> pending;
    MHD_Connection* connection = nullptr;
    Clock::time_point head_done;
    std::atomic<std::size_t>* buffered = nullptr;

    ~Request() {
        if (buffered && charged) buffered->fetch_sub(charged);
    }
};

// Gives every connection a deadline for the request it is receiving and
// disconnects the ones that miss it, which the library's own time-out (for
// silence) cannot do for a client that sends a byte now and then.
class SyncServer::Watchdog {
public:
    explicit Watchdog(const SyncServerLimits& limits) : limits_(limits) {
        thread_ = std::thread([this] {
            platform::set_current_thread_name("SyncWatchdog");
            run();
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }

    void opened(MHD_Connection* c, int fd) {
        std::lock_guard lock(mutex_);
        connections_[c] = head_phase(fd);
    }
    // The request line and headers are in; `body` bytes are to come (or are
    // coming, at least as many as already arrived).
    void expect_body(MHD_Connection* c, Clock::time_point head_done, std::uint64_t body) {
        std::lock_guard lock(mutex_);
        if (auto it = connections_.find(c); it != connections_.end()) {
            const auto per_second = std::max<std::uint64_t>(1, limits_.min_body_bytes_per_second);
            it->second.deadline =
                head_done + std::chrono::seconds(limits_.request_body_seconds + static_cast<long>(body / per_second));
            it->second.watching = true;
        }
    }
    // Answered: sending the reply is the library's business.
    void answered(MHD_Connection* c) {
        std::lock_guard lock(mutex_);
        if (auto it = connections_.find(c); it != connections_.end()) it->second.watching = false;
    }
    // Ready for the next request on a kept-alive connection.
    void next_request(MHD_Connection* c) {
        std::lock_guard lock(mutex_);
        if (auto it = connections_.find(c); it != connections_.end()) it->second = head_phase(it->second.fd);
    }
    void closed(MHD_Connection* c) {
        std::lock_guard lock(mutex_);
        connections_.erase(c);
    }

private:
    static constexpr auto TICK = std::chrono::milliseconds(100);

    struct Watched {
        int fd = -1;
        Clock::time_point deadline;
        bool watching = false;
        Clock::time_point since;  // of the request line, or of the body
    };

    Watched head_phase(int fd) const {
        const auto now = Clock::now();
        return {fd, now + std::chrono::seconds(limits_.request_head_seconds), true, now};
    }

    // A client that has closed its sending side with nothing left unread
    // can never complete its request (the library keeps such connections
    // until they time out). Connections whose request is complete are no
    // longer watched, so a client that half-closes after a whole request
    // still gets its reply.
    static bool sender_gone(int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        int unread = 0;
        return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            woken_.wait_for(lock, TICK);
            const auto now = Clock::now();
            for (auto& [connection, w] : connections_) {
                if (!w.watching) continue;
                const bool late = now >= w.deadline;
                if (!late && !(now - w.since >= TICK && sender_gone(w.fd))) continue;
                // The library still owns the socket (it is closed only after
                // the close notice, which waits for this lock): shutting it
                // down makes the library end the connection itself.
                ::shutdown(w.fd, SHUT_RDWR);
                w.watching = false;
                if (late) log().warning("Disconnected a sync client too slow to send its request");
            }
        }
    }

    const SyncServerLimits limits_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stop_ = false;
    std::unordered_map<MHD_Connection*, Watched> connections_;
    std::thread thread_;
};

// The library's callbacks, with access to the server's private parts.
struct SyncServerCallbacks {
    static MHD_Result request(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char* upload_data, std::size_t* upload_data_size,
                              void** state) {
        auto& server = *static_cast<SyncServer*>(self);
        auto* request = static_cast<SyncServer::Request*>(*state);
        try {
            if (!request) {
                auto fresh = std::make_unique<SyncServer::Request>();
                fresh->buffered = &server.buffered_bytes_;
                const std::string path = url ? url : "";
                const std::string verb = method ? method : "";
                const bool get = verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD;
                const bool post = verb == MHD_HTTP_METHOD_POST;
                using Route = SyncServer::Request::Route;
                if (get && path == "/api/ping") fresh->route = Route::PING;
                else if (get && path == "/api/sync/transcriptions") fresh->route = Route::GET_NOTES;
                else if (post && path == "/api/sync/transcriptions") fresh->route = Route::PUSH;
                else if (get && path == "/api/devices") fresh->route = Route::DEVICES;
                else if ((get || post) && path.rfind(AUDIO_PREFIX, 0) == 0) {
                    fresh->route = get ? Route::GET_AUDIO : Route::POST_AUDIO;
                    fresh->audio_id = path.substr(std::strlen(AUDIO_PREFIX));
                }
                fresh->connection = connection;
                fresh->head_done = Clock::now();
                *state = request = fresh.release();
                if (auto early = server.begin(connection, *request)) return send(server, connection, *request, *early);
                return MHD_YES;
            }
            if (*upload_data_size > 0) {
                const std::size_t size = *upload_data_size;
                *upload_data_size = 0;
                if (request->refused || request->pending) return MHD_YES;  // dropped
                if (auto refusal = server.take_body(*request, upload_data, size)) {
                    // Nothing more of it is kept; the client may finish
                    // sending within its deadline and then gets the reply.
                    request->upload.reset();
                    std::string().swap(request->body);
                    request->pending = std::move(refusal);
                }
                return MHD_YES;
            }
            if (request->refused) return MHD_YES;
            if (request->pending) return send(server, connection, *request, *request->pending);
            if (server.watchdog_) server.watchdog_->answered(connection);  // the request is whole
            const SyncServer::Reply reply = server.finish(connection, *request);
            return send(server, connection, *request, reply);
        } catch (const std::exception& e) {
            log().error(fmt::format("Unhandled error in a sync request: {}", e.what()));
            if (request && request->refused) return MHD_NO;
            return send(server, connection, *request, SyncServer::Reply::error(500, e.what()));
        }
    }

    static MHD_Result send(SyncServer& server, MHD_Connection* connection, SyncServer::Request& request,
                           const SyncServer::Reply& reply) {
        request.refused = true;
        if (server.watchdog_) server.watchdog_->answered(connection);
        MHD_Response* response =
            reply.file >= 0
                ? MHD_create_response_from_fd64(reply.file_size, reply.file)
                : MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                  MHD_RESPMEM_MUST_COPY);
        if (!response) {
            if (reply.file >= 0) ::close(reply.file);
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
        if (reply.busy) MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
        const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static void completed(void* self, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
        auto& server = *static_cast<SyncServer*>(self);
        delete static_cast<SyncServer::Request*>(*state);
        *state = nullptr;
        if (server.watchdog_) server.watchdog_->next_request(connection);
    }

    static void connection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& server = *static_cast<SyncServer*>(self);
        if (!server.watchdog_) return;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info) server.watchdog_->opened(connection, info->connect_fd);
        } else {
            server.watchdog_->closed(connection);
        }
    }

    // %XX escapes decoded in place, except %00: a NUL would cut the path
    // short where it becomes a C string ("abc%00def" would name abc.wav),
    // so it stays as written and fails the checks on what a name may hold.
    static std::size_t unescape(void*, MHD_Connection*, char* text) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        char* out = text;
        for (const char* in = text; *in;) {
            if (in[0] == '%' && hex(in[1]) >= 0 && hex(in[2]) >= 0 && (hex(in[1]) | hex(in[2])) != 0) {
                *out++ = static_cast<char>(hex(in[1]) * 16 + hex(in[2]));
                in += 3;
            } else {
                *out++ = *in++;
            }
        }
        *out = '\0';
        return static_cast<std::size_t>(out - text);
    }

    static void library_log(void*, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        log().debug("HTTP: " + line);
    }
};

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

bool SyncServer::is_valid_note_uuid(std::string_view uuid) {
    // The key of a note in every store: an empty one would merge unrelated
    // notes, and a control character (NUL above all) is cut or refused by
    // the tools that read the stores back.
    return !uuid.empty() && std::none_of(uuid.begin(), uuid.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

bool SyncServer::start() {
    std::lock_guard lock(lifecycle_mutex_);
    if (running_) {
        log().warning("Sync server already running");
        return true;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::inet_pton(AF_INET, bind_address_.c_str(), &address.sin_addr) != 1) {
        log().error(fmt::format("Failed to start sync server: '{}' is not an IPv4 address", bind_address_));
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        log().error(fmt::format("Failed to start sync server: {}", std::strerror(errno)));
        return false;
    }
    platform::configure_listening_socket(static_cast<std::uintptr_t>(fd));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE)
            log().error(fmt::format("Port {} is already in use", port_));
        else
            log().error(fmt::format("Failed to start sync server: {}", std::strerror(error)));
        return false;
    }
    // The kernel's own queue of connections not yet accepted: with the
    // default of a few, a burst of phones connecting at once overflowed it
    // and their first requests were answered with a reset.
    if (::listen(fd, SOMAXCONN) != 0) {
        log().error(fmt::format("Failed to start sync server: {}", std::strerror(errno)));
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);

    watchdog_ = std::make_unique<Watchdog>(limits_);
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &SyncServerCallbacks::request, this,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max<std::size_t>(1, limits_.worker_threads)),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits_.max_connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits_.max_connections_per_address),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.max_request_head_bytes,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1, limits_.idle_seconds)),
        MHD_OPTION_NOTIFY_COMPLETED, &SyncServerCallbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &SyncServerCallbacks::connection, this,
        MHD_OPTION_EXTERNAL_LOGGER, &SyncServerCallbacks::library_log, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &SyncServerCallbacks::unescape, this,
        MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        watchdog_.reset();
        log().error("Failed to start sync server: the HTTP server did not start");
        return false;
    }
    port_ = ntohs(bound.sin_port);
    running_ = true;
    log().info(fmt::format("Sync server started on port {}", port_));
    return true;
}

void SyncServer::stop() {
    std::lock_guard lock(lifecycle_mutex_);
    if (!daemon_) return;
    // Closes the listening socket and every connection; requests being
    // served finish first.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    watchdog_.reset();
    running_ = false;
    log().info("Sync server stopped");
}

std::unique_ptr<SyncServer::Reply> SyncServer::begin(MHD_Connection* connection, Request& request) {
    using Route = Request::Route;
    const auto lengths = content_lengths(connection);
    if (lengths.size() > 1) return Reply::early(400, "More than one Content-Length");
    if (!lengths.empty()) {
        request.declared = whole_number(lengths.front());
        if (!request.declared) return Reply::early(400, "Invalid Content-Length");
    }
    if (request.route == Route::NOT_FOUND) return Reply::early(404, "Not found");
    const bool upload = request.route == Route::PUSH || request.route == Route::POST_AUDIO;
    const std::size_t allowed = request.route == Route::POST_AUDIO ? limits_.max_audio_body_bytes
                                                                   : limits_.max_json_body_bytes;
    if (request.declared && *request.declared > allowed) return Reply::early(413, too_large_text(allowed));
    // Only the two upload routes count a body as it streams in.
    const bool chunked = header_contains(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING, "chunked");
    if (!upload && chunked) return Reply::early(411, "A Content-Length is required");
    if ((request.route == Route::GET_AUDIO || request.route == Route::POST_AUDIO) &&
        !is_valid_audio_id(request.audio_id))
        return Reply::early(400, "Invalid audio id");
    if (!upload) {
        if (request.declared && *request.declared > 0) return Reply::early(413, too_large_text(0));
        return nullptr;
    }

    if (request.route == Route::PUSH) {
        // Room for the whole declared body now, so that it is neither
        // grown by doubling nor taken beyond what all pushes may hold.
        const std::size_t want = request.declared ? static_cast<std::size_t>(*request.declared) : 0;
        std::size_t held = buffered_bytes_.load();
        bool room = true;
        do {
            room = held + want <= limits_.max_buffered_body_bytes;
        } while (room && !buffered_bytes_.compare_exchange_weak(held, held + want));
        if (room) {
            request.charged = want;
            request.body.reserve(want);
        } else {
            // Read and dropped, then answered: most phone HTTP clients
            // send the whole body before they look for a reply, and one cut
            // off mid-body sees a broken connection, not the 503.
            request.pending = Reply::early(503, "The server is busy receiving other notes; try again");
            request.pending->busy = true;
        }
    } else {
        fs::create_directories(audio_dir_);
        request.upload = std::make_unique<StagedFile>(audio_dir_ / (request.audio_id + ".wav"));
    }
    if (watchdog_) watchdog_->expect_body(connection, request.head_done, request.declared.value_or(0));
    return nullptr;
}

std::unique_ptr<SyncServer::Reply> SyncServer::take_body(Request& request, const char* data, std::size_t size) {
    using Route = Request::Route;
    const std::size_t limit = request.route == Route::POST_AUDIO ? limits_.max_audio_body_bytes
                                                                 : limits_.max_json_body_bytes;
    if (request.route != Route::PUSH && request.route != Route::POST_AUDIO)
        return Reply::early(413, too_large_text(0));
    if (request.received + size > limit || (request.declared && request.received + size > *request.declared))
        return Reply::early(413, too_large_text(limit));
    request.received += size;
    // A body of unannounced length earns its time as it arrives.
    if (!request.declared && watchdog_) watchdog_->expect_body(request.connection, request.head_done, request.received);
    if (request.route == Route::PUSH) {
        if (request.received > request.charged) {
            // A body of unannounced length is charged as it grows.
            const std::size_t more = static_cast<std::size_t>(request.received) - request.charged;
            if (buffered_bytes_.fetch_add(more) + more > limits_.max_buffered_body_bytes) {
                buffered_bytes_.fetch_sub(more);
                auto busy = Reply::early(503, "The server is busy receiving other notes; try again");
                busy->busy = true;
                return busy;
            }
            request.charged += more;
        }
        request.body.append(data, size);
    } else {
        request.upload->write(data, size);
    }
    return nullptr;
}

SyncServer::Reply SyncServer::finish(MHD_Connection* connection, Request& request) {
    using Route = Request::Route;
    switch (request.route) {
    case Route::PING: return handle_ping();
    case Route::GET_NOTES: return handle_get_transcriptions(connection);
    case Route::PUSH: return handle_push(request);
    case Route::GET_AUDIO: return handle_get_audio(request.audio_id);
    case Route::POST_AUDIO: return handle_post_audio(request);
    case Route::DEVICES: return handle_devices();
    case Route::NOT_FOUND: break;
    }
    return Reply::error(404, "Not found");
}

SyncServer::Reply SyncServer::handle_ping() {
    PingResponse ping;
    ping.device = device_name_;
    return Reply::json(200, ping.to_json());
}

SyncServer::Reply SyncServer::handle_get_transcriptions(MHD_Connection* connection) {
    try {
        const char* since_text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "since");
        const std::int64_t since = since_text ? parse_since(since_text) : 0;
        SyncPayload payload;
        payload.device_info = {device_id_, device_name_, SYNC_PLATFORM, current_time_ms(), ""};
        payload.transcriptions =
            since > 0 ? database_.get_transcriptions_since(since) : database_.get_all_transcriptions();
        payload.since = since;
        log().info(fmt::format("Sending {} transcriptions", payload.transcriptions.size()));
        return Reply::json(200, payload.to_json());
    } catch (const std::exception& e) {
        log().error(fmt::format("Error in GET /transcriptions: {}", e.what()));
        return Reply::error(500, e.what());
    }
}

SyncServer::Reply SyncServer::handle_push(Request& request) {
    std::vector<SyncTranscription> taken;
    try {
        SyncPayload payload = SyncPayload::parse(request.body);
        // The notes are parsed: the text is no longer needed, and its room
        // goes back to other pushes before this one's reply leaves.
        std::string().swap(request.body);
        buffered_bytes_.fetch_sub(request.charged);
        request.charged = 0;
        if (payload.transcriptions.size() > limits_.max_notes_per_push)
            return Reply::error(413, fmt::format("Too many transcriptions in one push ({}, at most {})",
                                                 payload.transcriptions.size(), limits_.max_notes_per_push));
        for (const auto& note : payload.transcriptions)
            if (!is_valid_note_uuid(note.uuid))
                return Reply::error(400, note.uuid.empty() ? "A transcription without a uuid"
                                                           : "A transcription's uuid holds a control character");
        database_.upsert_device(payload.device_info);
        merge(payload.transcriptions, taken);
        log().info(fmt::format("Merged {} transcriptions from {}", taken.size(), payload.device_info.device_name));
        notify(taken);
        return Reply::json(200, {{"status", "ok"}, {"merged", taken.size()}});
    } catch (const std::exception& e) {
        log().error(fmt::format("Error in POST /transcriptions: {}", e.what()));
        // Notes stored before the failure stay stored, and a retried push
        // will not bring them again: pass them on now.
        notify(taken);
        return Reply::error(400, e.what());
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

SyncServer::Reply SyncServer::handle_get_audio(const std::string& id) {
    const fs::path path = audio_dir_ / (id + ".wav");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Reply::error(404, "Audio not found");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Reply::error(404, "Audio not found");
    }
    log().info(fmt::format("Sending audio for {}...", id.substr(0, 8)));
    Reply r;
    r.content_type = "audio/wav";
    r.file = fd;
    r.file_size = static_cast<std::uint64_t>(st.st_size);
    return r;
}

SyncServer::Reply SyncServer::handle_post_audio(Request& request) {
    try {
        request.upload->commit();
        log().info(fmt::format("Saved audio for {}...: {} bytes", request.audio_id.substr(0, 8),
                               request.upload->size()));
        return Reply::json(200, {{"status", "ok"}});
    } catch (const std::exception& e) {
        log().error(fmt::format("Error saving audio: {}", e.what()));
        return Reply::error(500, e.what());
    }
}

SyncServer::Reply SyncServer::handle_devices() {
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& d : database_.get_all_devices()) list.push_back(d.to_json());
        return Reply::json(200, list);
    } catch (const std::exception& e) {
        log().error(fmt::format("Error getting devices: {}", e.what()));
        return Reply::error(500, e.what());
    }
}

}  // namespace tellwise
