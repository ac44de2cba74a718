/*
 * Talks to a Hub server through libcurl: it looks up a revision's commit and file list, reads one
 * file's ETag, size and content address, and downloads content into a partial file that can be
 * resumed. The steps build on each other, as download() needs the address and size that
 * file_metadata() returns. Each request has its own CurlRequest, which collects the response
 * headers while a callback takes the body. Transfer failures and refused answers are thrown as
 * HubError, its kind telling a missing file from a network, disk or content problem.
 */
#include "hub/hub_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/version.h"
#include "hub/hub_cache.h"
#include "hub/hub_error.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

constexpr const char* DEFAULT_ENDPOINT = "https://huggingface.co";
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long API_TIMEOUT_S = 30;
constexpr long METADATA_TIMEOUT_S = 10;  // as the Hub client's ETag time-out
// A transfer that moves less than this for that long is given up (and
// resumed by the next attempt) rather than hanging for ever.
constexpr long STALL_BYTES_PER_S = 1;
constexpr long STALL_SECONDS = 60;
constexpr int MAX_REDIRECTS = 10;

// The Hub client's time-out variables, in whole seconds; a mirror that
// fetches a file upstream before it answers needs them longer than ours.
long seconds_from_environment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(value, &used);
        // `used` is how far stod read: for "10s" it stops at 2 of 3 characters, so the value is
        // refused. Zero, negative numbers and NaN fail the second test.
        if (used != std::strlen(value) || !(seconds > 0)) return fallback;
        // libcurl takes a long; a year is as good as for ever.
        return static_cast<long>(std::min(seconds, 365.0 * 24 * 3600));
    } catch (const std::exception&) {
        // stod throws when the text does not start with a number or the number does not fit a
        // double.
        return fallback;
    }
}

// HF_HUB_ETAG_TIMEOUT bounds the metadata and listing requests,
// HF_HUB_DOWNLOAD_TIMEOUT how long a transfer may stall.
long metadata_timeout_s() {
    return seconds_from_environment("HF_HUB_ETAG_TIMEOUT", METADATA_TIMEOUT_S);
}
long api_timeout_s() {
    // The variable can only lengthen this limit: 60 gives 60, while 5 leaves it at 30.
    return std::max(API_TIMEOUT_S, metadata_timeout_s());
}
long stall_timeout_s() {
    // The fallback of 0 loses against STALL_SECONDS, so an unset or unusable variable means 60
    // seconds.
    return std::max(STALL_SECONDS, seconds_from_environment("HF_HUB_DOWNLOAD_TIMEOUT", 0));
}

void ensure_curl_initialised() {
    // libcurl's global set-up must run before the first handle and is not thread-safe in every
    // build. call_once makes other threads wait until the first one has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::optional<std::uint64_t> parse_size(const std::string& text) {
    // stoull alone would accept "12abc" as 12 and wrap "-1" round to a huge number, so only digits
    // are let through.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        // A number too large for 64 bits ends here and is treated as no size.
        return std::nullopt;
    }
}

// The headers of the last response of a transfer (each new status line
// starts a new set, so redirects leave only the final answer's headers).
struct ResponseHeaders {
    std::vector<std::pair<std::string, std::string>> fields;  // lower-case names

    // The name must be given in lower case, as the fields are stored. An absent header and an
    // empty one both return ""; has() tells them apart.
    std::string get(std::string_view name) const {
        for (const auto& [k, v] : fields)
            if (k == name) return v;
        return {};
    }
    bool has(std::string_view name) const {
        return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<ResponseHeaders*>(user);
    // libcurl passes one header line per call, without a terminating zero, so the length must come
    // from size * count.
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        headers->fields.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon only, because a value such as a redirect address has colons of
        // its own.
        headers->fields.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    // Any other number than the one received would make libcurl stop the transfer.
    return size * count;
}

size_t on_body_to_string(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    constexpr std::size_t MAX_API_BODY = 64 * 1024 * 1024;
    // Returning 0 for a piece that has bytes stops the transfer. perform() then reports a write
    // error, which the caller throws as a NETWORK error. This bounds the memory one answer can
    // take.
    if (body->size() + size * count > MAX_API_BODY) return 0;
    body->append(data, size * count);
    return size * count;
}

// One libcurl transfer with the settings every Hub request shares.
class CurlRequest {
public:
    explicit CurlRequest(const std::string& url) {
        ensure_curl_initialised();
        handle_ = curl_easy_init();
        if (!handle_) throw HubError(HubError::Kind::NETWORK, "Cannot start an HTTP transfer (libcurl)");
        // error_text() reads this buffer as a string even when libcurl has written nothing into
        // it.
        error_[0] = '\0';
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_ERRORBUFFER, error_);
        set(CURLOPT_NOSIGNAL, 1L);
        static const std::string user_agent = std::string("tellwise/") + APP_VERSION;
        set(CURLOPT_USERAGENT, user_agent.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
        // Certificates are checked against the system's store (on Windows
        // too, where libcurl would otherwise use its own bundle).
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        set(CURLOPT_HEADERFUNCTION, &on_header);
        set(CURLOPT_HEADERDATA, &headers_);
        // Asks for the content without compression, so that Content-Length and the byte positions
        // of a resumed download refer to the file itself.
        add_header("Accept-Encoding: identity");
    }
    ~CurlRequest() {
        if (header_list_) curl_slist_free_all(header_list_);
        if (handle_) curl_easy_cleanup(handle_);
    }
    // libcurl holds the addresses of error_ and headers_ inside this object, and the handle is
    // freed exactly once, so a copy must not exist. Deleting the copy operations also leaves the
    // class without a move.
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    template <class T>
    void set(CURLoption option, T value) {
        curl_easy_setopt(handle_, option, value);
    }
    // Lines reach libcurl in perform(), so add them before it. libcurl uses the list without
    // copying it, which is why it is freed only in the destructor.
    void add_header(const std::string& line) { header_list_ = curl_slist_append(header_list_, line.c_str()); }

    // Runs the transfer; returns libcurl's result.
    CURLcode perform() {
        set(CURLOPT_HTTPHEADER, header_list_);
        return curl_easy_perform(handle_);
    }
    long status() const {
        long code = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    // The address libcurl would go to next, already made absolute. It is set only when a redirect
    // was answered but not followed. The text belongs to the handle, so it is copied.
    std::string redirect_url() const {
        char* url = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &url);
        return url ? url : "";
    }
    std::string error_text(CURLcode code) const {
        // The buffer has the details of this transfer, such as the host name; the fixed text for
        // the code is used when it is empty.
        return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
    }
    const ResponseHeaders& headers() const { return headers_; }
    CURL* handle() { return handle_; }

private:
    CURL* handle_ = nullptr;
    curl_slist* header_list_ = nullptr;
    char error_[CURL_ERROR_SIZE];
    ResponseHeaders headers_;
};

HubError network_error(const std::string& url, const std::string& detail) {
    return HubError(HubError::Kind::NETWORK, fmt::format("Cannot reach {}: {}", url, detail));
}

HubError status_error(const std::string& url, long status, const ResponseHeaders& headers, std::string_view what) {
    const std::string code = headers.get("x-error-code");
    const std::string message = headers.get("x-error-message");
    std::string text = fmt::format("{} ({} for url: {})", what, status, url);
    // The server's own explanation is added when there is one. The ": " appears only between two
    // filled fields, so a lone code gives " [EntryNotFound]".
    if (!code.empty() || !message.empty())
        text += fmt::format(" [{}{}{}]", code, code.empty() || message.empty() ? "" : ": ", message);
    // The Hub answers 401 as well for a repository that does not exist when the request carries no
    // login, so it counts as missing, like 404.
    const bool missing = status == 404 || status == 401 || code == "RepoNotFound" || code == "RevisionNotFound" ||
                         code == "EntryNotFound";
    return HubError(missing ? HubError::Kind::NOT_FOUND : HubError::Kind::HTTP, text, status);
}

bool is_relative_location(std::string_view location) {
    // "/owner/name" is relative. "//host/name" has no scheme but names another host, so it counts
    // as absolute.
    return location.find("://") == std::string_view::npos && location.substr(0, 2) != "//";
}

}  // namespace

std::string hub_endpoint() {
    const char* env = std::getenv("HF_ENDPOINT");
    // Read on every call, so a change of the variable takes effect at once. A value that is blank
    // or only slashes ends up empty and gives way to the default.
    std::string endpoint = env && *env ? trim(env) : std::string(DEFAULT_ENDPOINT);
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint.empty() ? std::string(DEFAULT_ENDPOINT) : endpoint;
}

bool is_hub_reachable(const std::string& endpoint, std::chrono::milliseconds timeout) {
    try {
        CurlRequest request(endpoint + "/");
        // Stops once the connection stands, without sending an HTTP request, so the status the
        // server would give plays no part.
        request.set(CURLOPT_CONNECT_ONLY, 1L);
        // Replaces the limit in seconds set by the constructor: libcurl uses whichever of the two
        // was set last.
        request.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
        request.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        return request.perform() == CURLE_OK;
    } catch (const HubError&) {
        return false;
    }
}

std::string url_quote(std::string_view text, bool keep_slash) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            // Each byte is written as two hex digits, the upper four bits first. A space (0x20)
            // gives "%20", and a two-byte UTF-8 letter gives two such groups.
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The URLs below add their own "/" after the endpoint, so one at its end would be doubled.
HubClient::HubClient(std::string endpoint) : endpoint_(std::move(endpoint)) {
    while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

std::string HubClient::api_url(std::string_view repo_id, std::string_view revision) const {
    // The slash of the id separates owner and name and stays. Inside a revision it is quoted:
    // "refs/pr/1" becomes "refs%2Fpr%2F1" and remains one part of the address.
    return fmt::format("{}/api/models/{}/revision/{}", endpoint_, url_quote(repo_id, true), url_quote(revision, false));
}

std::string HubClient::resolve_url(std::string_view repo_id, std::string_view revision, std::string_view file) const {
    return fmt::format("{}/{}/resolve/{}/{}", endpoint_, url_quote(repo_id, true), url_quote(revision, false),
                       url_quote(file, true));
}

HubRevision HubClient::revision_info(std::string_view repo_id, std::string_view revision) const {
    const std::string url = api_url(repo_id, revision);
    CurlRequest request(url);
    std::string body;
    request.set(CURLOPT_FOLLOWLOCATION, 1L);
    request.set(CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    // Bounds the whole lookup, redirects and body included, unlike the stall limit that download()
    // uses.
    request.set(CURLOPT_TIMEOUT, api_timeout_s());
    request.set(CURLOPT_WRITEFUNCTION, &on_body_to_string);
    request.set(CURLOPT_WRITEDATA, &body);
    if (const CURLcode rc = request.perform(); rc != CURLE_OK) throw network_error(url, request.error_text(rc));
    const long status = request.status();
    if (status < 200 || status >= 300)
        throw status_error(url, status, request.headers(), fmt::format("Cannot look up {} at '{}'", repo_id, revision));

    HubRevision info;
    try {
        const auto json = nlohmann::json::parse(body);
        // at() throws when the field is missing, which the catch below turns into BAD_RESPONSE.
        // Missing "siblings", by contrast, just give an empty file list.
        info.commit = json.at("sha").get<std::string>();
        for (const auto& sibling : json.value("siblings", nlohmann::json::array()))
            info.files.push_back(sibling.at("rfilename").get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw HubError(HubError::Kind::BAD_RESPONSE, fmt::format("Unexpected answer from {}: {}", url, e.what()));
    }
    // The JSON only guarantees a string here. The commit goes on to name a snapshot folder, so its
    // form is checked before it leaves this method.
    if (!is_commit_hash(info.commit))
        throw HubError(HubError::Kind::BAD_RESPONSE,
                       fmt::format("Unexpected answer from {}: '{}' is not a commit hash", url, info.commit));
    return info;
}

HubFileMetadata HubClient::file_metadata(std::string_view repo_id, std::string_view revision,
                                         std::string_view file) const {
    // Like the Hub client: relative redirects (a renamed repository) are
    // followed, an absolute one (the CDN) is where the content will come
    // from, and the metadata is read from that redirect's own headers.
    std::string url = resolve_url(repo_id, revision, file);
    // Every hop gets a new request, so status and headers always belong to the address in `url`.
    // Relative redirects are followed for hop 0 to 9, ten in all.
    for (int hop = 0;; ++hop) {
        CurlRequest request(url);
        // Sends HEAD, so no content is transferred. Following redirects stays off, libcurl's
        // default, because the headers of the redirect itself are wanted.
        request.set(CURLOPT_NOBODY, 1L);
        request.set(CURLOPT_TIMEOUT, metadata_timeout_s());
        if (const CURLcode rc = request.perform(); rc != CURLE_OK) throw network_error(url, request.error_text(rc));
        const long status = request.status();
        const ResponseHeaders& headers = request.headers();
        const std::string location = headers.get("location");
        if (status >= 300 && status < 400 && !location.empty() && is_relative_location(location) &&
            hop < MAX_REDIRECTS) {
            url = request.redirect_url();
            continue;
        }
        // An absolute redirect passes this test on purpose: its 3xx answer is the one that carries
        // the metadata.
        if (status >= 400 || status < 200)
            throw status_error(url, status, headers,
                               fmt::format("Cannot find '{}' in {} at '{}'", file, repo_id, revision));

        HubFileMetadata meta;
        meta.commit = headers.get("x-repo-commit");
        // The linked headers describe the stored content itself, while the plain ETag and
        // Content-Length on a redirect may describe only that short answer. So the linked ones win
        // where present.
        meta.lfs = headers.has("x-linked-etag");
        meta.etag = normalize_etag(meta.lfs ? headers.get("x-linked-etag") : headers.get("etag"));
        const auto size =
            parse_size(headers.has("x-linked-size") ? headers.get("x-linked-size") : headers.get("content-length"));
        // For a redirect this is where the content lies; otherwise the file is served from the
        // address just asked.
        meta.location = status >= 300 && !location.empty() ? request.redirect_url() : url;
        // The ETag becomes the name of the blob file, so an answer without a usable one cannot be
        // cached.
        if (meta.etag.empty() || !is_safe_etag(meta.etag))
            throw HubError(HubError::Kind::BAD_RESPONSE,
                           fmt::format("No usable ETag for '{}' from {} (got '{}')", file, url, meta.etag));
        // download() measures the partial file against this size, so it cannot work without one.
        if (!size)
            throw HubError(HubError::Kind::BAD_RESPONSE, fmt::format("No file size for '{}' from {}", file, url));
        // A missing commit is let through and left empty; only one that is present must have the
        // right form.
        if (!meta.commit.empty() && !is_commit_hash(meta.commit))
            throw HubError(HubError::Kind::BAD_RESPONSE,
                           fmt::format("Unexpected commit '{}' for '{}' from {}", meta.commit, file, url));
        meta.size = *size;
        return meta;
    }
}

namespace {

// Shared by download() and its body callback. The callback can only tell libcurl to go on or stop,
// so it notes the reason here, and download() turns it into a HubError once the transfer is over.
struct DownloadState {
    std::ofstream* out = nullptr;
    fs::path path;
    CurlRequest* request = nullptr;
    std::uint64_t have = 0;  // bytes in the file
    std::uint64_t expected = 0;
    bool started = false;
    long refused_status = 0;  // an error status seen: nothing written
    bool overflow = false;
    bool write_failed = false;
    std::string bad_range;  // a 206 answer for other bytes than asked
    // Points to the caller's function, which may itself be empty; it is tested before each call.
    const std::function<void(std::uint64_t)>* progress = nullptr;
};

size_t on_download_body(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<DownloadState*>(user);
    const std::size_t n = size * count;
    // The status is known by the time the first body bytes arrive, so it is judged once, before
    // anything is written.
    if (!s.started) {
        s.started = true;
        const long status = s.request->status();
        if (status == 200 && s.have > 0) {
            // The server sends the whole file: start over.
            s.out->close();
            s.out->open(s.path, std::ios::binary | std::ios::trunc);
            // The size check and the reported progress count from 0 again, so the progress can
            // fall back at this point.
            s.have = 0;
        } else if (status == 206) {
            // The part must continue exactly where the file ends.
            const std::string range = s.request->headers().get("content-range");
            const auto dash = range.find('-');
            const auto start = range.rfind("bytes ", 0) == 0 && dash != std::string::npos
                                   ? parse_size(trim(std::string_view(range).substr(6, dash - 6)))
                                   : std::nullopt;
            if (!start || *start != s.have) {
                s.bad_range = range;
                return 0;
            }
        } else if (status != 200) {
            s.refused_status = status;
            return 0;
        }
    }
    // Tested before the write, so the file never grows past the announced size.
    if (s.have + n > s.expected) {
        s.overflow = true;
        return 0;
    }
    s.out->write(data, static_cast<std::streamsize>(n));
    // The stream buffers, so a full disk may not show here but only at close(); download() looks
    // at the stream again for that reason.
    if (!*s.out) {
        s.write_failed = true;
        return 0;
    }
    s.have += n;
    if (*s.progress) (*s.progress)(s.have);
    return n;
}

}  // namespace

void HubClient::download(const std::string& url, const fs::path& partial, std::uint64_t expected_size,
                         const std::function<void(std::uint64_t)>& progress) const {
    std::error_code ec;
    fs::create_directories(partial.parent_path(), ec);
    // The length of the partial file is the whole resume state: what an earlier attempt left is
    // continued from its end.
    std::uint64_t have = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
    if (ec) have = 0;
    // More bytes than the file should have cannot be the beginning of it, so it is emptied and
    // fetched from the start.
    if (have > expected_size) {
        fs::resize_file(partial, 0, ec);
        have = 0;
    }
    // Nothing is left to fetch, so no request is made. An expected size of 0 ends here too, even
    // with no partial file yet.
    if (have == expected_size) {
        std::ofstream touch(partial, std::ios::binary | std::ios::app);  // an empty file must exist too
        if (progress) progress(have);
        return;
    }

    // Append mode keeps the bytes already there and puts new ones behind them.
    std::ofstream out(partial, std::ios::binary | std::ios::app);
    if (!out) throw HubError(HubError::Kind::FILESYSTEM, fmt::format("Cannot write '{}'", partial.string()));

    CurlRequest request(url);
    DownloadState state;
    state.out = &out;
    state.path = partial;
    state.request = &request;
    state.have = have;
    state.expected = expected_size;
    state.progress = &progress;
    // Positions count from 0, so with 500 bytes held the next one wanted is number 500.
    if (have > 0) request.add_header(fmt::format("Range: bytes={}-", have));
    request.set(CURLOPT_FOLLOWLOCATION, 1L);
    request.set(CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    // The limit is on standing still, not on total time, so a large file may take as long as it
    // needs while bytes keep coming.
    request.set(CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_S);
    request.set(CURLOPT_LOW_SPEED_TIME, stall_timeout_s());
    request.set(CURLOPT_WRITEFUNCTION, &on_download_body);
    request.set(CURLOPT_WRITEDATA, &state);
    // Shows the resumed position at once instead of only after the first new bytes.
    if (progress) progress(have);
    const CURLcode rc = request.perform();
    // Writes out what is still buffered, before the file is resized or measured below. A failure
    // here sets the stream's fail state, which is tested further down.
    out.close();

    const long status = request.status();
    // The noted reasons are tested before `rc`, since a callback that stops the transfer also
    // leaves a general write error there. If the answer had no body, the callback never ran and
    // the status alone decides.
    if (state.refused_status == 416 || (!state.started && status == 416)) {
        // The server has no such range: what we hold is not a prefix of it.
        fs::resize_file(partial, 0, ec);
        throw HubError(HubError::Kind::HTTP,
                       fmt::format("The server refused to resume '{}' at byte {}; it will start over", url, have), 416);
    }
    if (state.refused_status || (!state.started && status >= 300))
        throw status_error(url, state.refused_status ? state.refused_status : status, request.headers(),
                           "Download refused");
    if (!state.bad_range.empty())
        throw HubError(HubError::Kind::BAD_RESPONSE,
                       fmt::format("Asked {} for bytes from {} and got '{}'", url, have, state.bad_range));
    if (state.overflow) {
        // The bytes held do not fit the announced file, so they are dropped and the next attempt
        // does not resume from them.
        fs::resize_file(partial, 0, ec);
        throw HubError(HubError::Kind::INTEGRITY,
                       fmt::format("The server sent more than the {} bytes announced for {}", expected_size, url));
    }
    if (state.write_failed || out.fail())
        throw HubError(HubError::Kind::FILESYSTEM, fmt::format("Cannot write '{}' (disk full?)", partial.string()));
    // The bytes received so far stay in the partial file, and the next call goes on from there.
    if (rc != CURLE_OK)
        throw HubError(HubError::Kind::NETWORK, fmt::format("Download of {} stopped at {} of {} bytes: {}", url,
                                                            state.have, expected_size, request.error_text(rc)));
    // A transfer can end without an error and still be short, so the size on disk has the last
    // word. Only the length is compared here, not the content.
    const std::uint64_t final_size = fs::file_size(partial, ec);
    if (ec || final_size != expected_size)
        throw HubError(HubError::Kind::INTEGRITY,
                       fmt::format("Consistency check failed: '{}' should be {} bytes but has {}", partial.string(),
                                   expected_size, ec ? 0 : final_size));
}

}  // namespace tellwise
