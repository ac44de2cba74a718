#pragma once
// Plain HTTP requests with separate time-outs for connecting and for the
// reply (libcurl underneath).
//
//   HttpClient http;
//   HttpResponse r = http.post_json("http://127.0.0.1:11434/api/generate", body,
//                                   {std::chrono::milliseconds(500), std::chrono::seconds(30)});
//   if (r.status < 400) use(r.body);
//
// A request that does not complete throws HttpError, whose kind tells a
// time-out from a connection that could not be made. Any thread may make
// requests, also several at once; each request uses its own connection.
// Proxies from the environment are never used: the servers this talks to run
// on the user's own machine, and dictated text must not take a detour.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace tellwise::ai {

struct HttpTimeouts {
    // Longest wait for the connection to be made.
    std::chrono::milliseconds connect{500};
    // Longest wait for the whole exchange (connecting included) to finish.
    std::chrono::milliseconds reply{1000};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        TIMEOUT,     // a time-out ran out (connecting or waiting for the reply)
        CONNECTION,  // refused, unreachable, unknown host, or dropped mid-way
        OTHER,       // malformed address, reply too large, ...
    };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class HttpClient {
public:
    // Replies larger than this are refused (HttpError, kind OTHER).
    static constexpr std::size_t DEFAULT_MAX_REPLY_BYTES = 16u << 20;

    explicit HttpClient(std::size_t max_reply_bytes = DEFAULT_MAX_REPLY_BYTES);

    HttpResponse get(const std::string& url, const HttpTimeouts& timeouts) const;
    // POSTs `body` as application/json (UTF-8).
    HttpResponse post_json(const std::string& url, const std::string& body, const HttpTimeouts& timeouts) const;

private:
    HttpResponse perform(const std::string& url, const std::string* body, const HttpTimeouts& timeouts) const;

    std::size_t max_reply_bytes_;
};

}  // namespace tellwise::ai
