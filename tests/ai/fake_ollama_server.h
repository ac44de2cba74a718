#pragma once
// A stand-in for a local Ollama server: real HTTP on 127.0.0.1, replying in
// Ollama's wire format (/api/generate without streaming, /api/tags, and the
// "Ollama is running" root), recording every request it receives.
//
//   FakeOllamaServer ollama;                 // ephemeral port
//   ollama.set_generate_response("Hello, world.");
//   ... point ollama_url at ollama.url() ...
//   ollama.requests()[0].json["options"]["num_predict"]
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace tellwise::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    nlohmann::json json;  // the body parsed, or null when it is not JSON
};

class FakeOllamaServer {
public:
    // Port 0 picks a free one. Throws std::runtime_error when the port cannot
    // be bound.
    explicit FakeOllamaServer(int port = 0);
    ~FakeOllamaServer();
    FakeOllamaServer(const FakeOllamaServer&) = delete;
    FakeOllamaServer& operator=(const FakeOllamaServer&) = delete;

    int port() const { return port_; }
    std::string url() const;

    // /api/generate answers 200 with this as `response` (default "").
    void set_generate_response(std::string text);
    // /api/generate answers with exactly this status and body instead.
    void set_generate_raw(int status, std::string body);
    // /api/tags lists these models (default: none).
    void set_models(std::vector<std::string> names);
    // /api/tags answers with exactly this status and body instead.
    void set_tags_raw(int status, std::string body);
    // Every request waits this long before it is answered.
    void set_delay(std::chrono::milliseconds delay);
    // Requests are read but never answered, until release() or the end.
    void hang();
    void release();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    // Stops listening (later connections are refused) and joins the thread.
    void stop();

private:
    struct Canned {
        int status;
        std::string body;
    };
    void record(const std::string& method, const std::string& path, const std::string& content_type,
                const std::string& body);
    void wait_before_answering();
    static bool answer_canned(const std::optional<Canned>& canned, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    std::vector<RecordedRequest> requests_;
    std::string generate_text_;
    std::optional<Canned> generate_raw_;
    std::vector<std::string> models_;
    std::optional<Canned> tags_raw_;
    std::chrono::milliseconds delay_{0};
    bool hanging_ = false;
    bool stopping_ = false;
};

}  // namespace tellwise::test
