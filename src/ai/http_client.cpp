/*
 * Performs one blocking libcurl exchange per call and ends in either an HttpResponse or a thrown
 * HttpError. GET and POST share one routine and differ by whether it receives a body pointer. The
 * reply arrives in pieces through a write callback that enforces the size limit, and a failed
 * transfer is checked for that limit before curl's code is mapped to a kind. An error status such
 * as 404 is still a completed exchange, so it is returned and the caller has to look at it.
 */
#include "ai/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/version.h"

namespace tellwise::ai {
namespace {

void ensure_curl_initialised() {
    // curl_global_init must run once before any other call and is not safe
    // to race; a function-local static is.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    // The result stays in the static, so a failed initialisation is not retried: later requests
    // throw the same error.
    if (init != CURLE_OK) throw HttpError(HttpError::Kind::OTHER, curl_easy_strerror(init));
}

struct Sink {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

// curl calls this once per received piece, possibly many times for one reply. Returning anything
// but the piece's size aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body never grows past the limit. With a limit of 10 and 6
    // bytes held, a piece of 4 is accepted and a piece of 5 is refused.
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

HttpError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::TIMEOUT;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PARTIAL_FILE:
            return HttpError::Kind::CONNECTION;
        default:
            return HttpError::Kind::OTHER;
    }
}

// curl reads a time-out of 0 as "use the default" or "no limit", so zero and negative durations
// become 1 ms.
long to_curl_ms(std::chrono::milliseconds ms) {
    return static_cast<long>(std::max<std::int64_t>(1, ms.count()));
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpClient::HttpClient(std::size_t max_reply_bytes) : max_reply_bytes_(max_reply_bytes) {}

HttpResponse HttpClient::get(const std::string& url, const HttpTimeouts& timeouts) const {
    return perform(url, nullptr, timeouts);
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& body,
                                   const HttpTimeouts& timeouts) const {
    return perform(url, &body, timeouts);
}

HttpResponse HttpClient::perform(const std::string& url, const std::string* body, const HttpTimeouts& timeouts) const {
    ensure_curl_initialised();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw HttpError(HttpError::Kind::OTHER, "cannot create an HTTP request");
    CURL* c = curl.get();

    HttpResponse response;
    Sink sink{&response.body, max_reply_bytes_};
    char error[CURL_ERROR_SIZE] = {};
    const std::string user_agent = std::string(APP_NAME) + "/" + APP_VERSION;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const char* h) {
        // Appending to a non-empty list returns the same head pointer. Ownership is therefore
        // released before the reset, which would otherwise free the list it is about to keep; on
        // failure the old list is still owned and gets freed.
        curl_slist* l = curl_slist_append(headers.get(), h);
        if (!l) throw HttpError(HttpError::Kind::OTHER, "out of memory");
        headers.release();
        headers.reset(l);
    };

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for time-outs, which would be unsafe with requests on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty string, unlike an unset option, also overrides the proxy environment variables.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // A redirect comes back as an ordinary response with its 3xx status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, to_curl_ms(timeouts.connect));
    // The reply time-out bounds the whole exchange, so a server that accepts
    // and then stays silent costs exactly that long.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, to_curl_ms(std::max(timeouts.reply, timeouts.connect)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (body) {
        add_header("Content-Type: application/json; charset=utf-8");
        // Without this, curl announces larger bodies with "Expect:
        // 100-continue" and may wait a second for an interim reply, longer
        // than a short reply time-out.
        add_header("Expect:");
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // curl does not copy these bytes, so the body must stay alive until the transfer ends. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // Must come first: curl reports the refused piece as a mere write error, which says
        // nothing about the limit.
        if (sink.overflow)
            throw HttpError(HttpError::Kind::OTHER,
                            "reply larger than " + std::to_string(max_reply_bytes_) + " bytes from " + url);
        const std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        throw HttpError(kind_of(code), detail);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace tellwise::ai
