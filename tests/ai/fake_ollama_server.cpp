#include "ai/fake_ollama_server.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

namespace tellwise::test {
namespace {

using nlohmann::json;

// What a real server adds around the fields the client reads.
json generate_reply(const std::string& model, const std::string& text) {
    return {
        {"model", model},
        {"created_at", "2024-11-05T10:31:12.123456789Z"},
        {"response", text},
        {"done", true},
        {"done_reason", "stop"},
        {"context", {128006, 9125, 128007}},
        {"total_duration", 5043500667LL},
        {"load_duration", 5025959LL},
        {"prompt_eval_count", 26},
        {"prompt_eval_duration", 325953000LL},
        {"eval_count", 290},
        {"eval_duration", 4709213000LL},
    };
}

json model_entry(const std::string& name) {
    return {
        {"name", name},
        {"model", name},
        {"modified_at", "2024-10-01T12:00:00.000000000+02:00"},
        {"size", 2019393189LL},
        {"digest", "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"},
        {"details",
         {{"parent_model", ""},
          {"format", "gguf"},
          {"family", "llama"},
          {"families", {"llama"}},
          {"parameter_size", "3.2B"},
          {"quantization_level", "Q4_K_M"}}},
    };
}

}  // namespace

// The caller holds mutex_, which guards the canned reply. False means `res` is untouched and the
// handler must build the normal answer.
bool FakeOllamaServer::answer_canned(const std::optional<Canned>& canned, httplib::Response& res) {
    if (!canned) return false;
    res.status = canned->status;
    res.set_content(canned->body, "application/json; charset=utf-8");
    return true;
}

FakeOllamaServer::FakeOllamaServer(int port) : server_(std::make_unique<httplib::Server>()) {
    server_->Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        record("GET", req.path, req.get_header_value("Content-Type"), req.body);
        wait_before_answering();
        res.set_content("Ollama is running", "text/plain; charset=utf-8");
    });
    server_->Post("/api/generate", [this](const httplib::Request& req, httplib::Response& res) {
        record("POST", req.path, req.get_header_value("Content-Type"), req.body);
        wait_before_answering();
        // Locked only after the wait, which takes the same non-recursive mutex itself. A reply set
        // while the request was held is therefore the one sent.
        std::lock_guard lock(mutex_);
        if (answer_canned(generate_raw_, res)) return;
        // With exceptions off, a malformed body gives a discarded value, which is no object, so
        // the model name falls back to "".
        const json request = json::parse(req.body, nullptr, false);
        const std::string model =
            request.is_object() && request.contains("model") && request["model"].is_string() ? request["model"] : "";
        res.set_content(generate_reply(model, generate_text_).dump(), "application/json; charset=utf-8");
    });
    server_->Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
        record("GET", req.path, req.get_header_value("Content-Type"), req.body);
        wait_before_answering();
        std::lock_guard lock(mutex_);
        if (answer_canned(tags_raw_, res)) return;
        json models = json::array();
        for (const auto& name : models_) models.push_back(model_entry(name));
        res.set_content(json{{"models", models}}.dump(), "application/json; charset=utf-8");
    });

    // bind_to_any_port returns the port or -1, bind_to_port only a bool; both end up as a port
    // number or -1.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    // The socket listens from here on; connections made before the loop
    // runs wait in the backlog.
    auto loop_ended = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured as a shared pointer by value because the thread sets it when the loop
    // ends, usually long after this constructor has returned.
    thread_ = std::thread([this, loop_ended] {
        server_->listen_after_bind();
        *loop_ended = true;
    });
    // stop() only ends a loop that is already running.
    wait_until([&] { return server_->is_running() || *loop_ended; }, std::chrono::seconds(30),
                     std::chrono::milliseconds(1));
    if (server_->is_running()) return;
    if (*loop_ended) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the process, so join first.
        thread_.join();
        throw std::runtime_error("the fake Ollama server on " + url() + " stopped serving at once");
    }
    // A loop that may still start cannot be stopped or waited for.
    std::fprintf(stderr, "the fake Ollama server on %s did not start serving within 30 s\n", url().c_str());
    std::abort();
}

FakeOllamaServer::~FakeOllamaServer() {
    stop();
}

std::string FakeOllamaServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Held handlers are woken before the join, which would otherwise wait for them for ever; the lock
// is dropped first because they need it to go on. A second call finds no joinable thread and does
// nothing more. stopping_ is never cleared, so the server cannot be restarted.
void FakeOllamaServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_cv_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void FakeOllamaServer::set_generate_response(std::string text) {
    std::lock_guard lock(mutex_);
    generate_text_ = std::move(text);
    // A canned reply takes precedence in the handler, so it must go for the new text to be seen.
    generate_raw_.reset();
}

void FakeOllamaServer::set_generate_raw(int status, std::string body) {
    std::lock_guard lock(mutex_);
    generate_raw_ = Canned{status, std::move(body)};
}

void FakeOllamaServer::set_models(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    models_ = std::move(names);
    tags_raw_.reset();
}

void FakeOllamaServer::set_tags_raw(int status, std::string body) {
    std::lock_guard lock(mutex_);
    tags_raw_ = Canned{status, std::move(body)};
}

void FakeOllamaServer::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void FakeOllamaServer::hang() {
    std::lock_guard lock(mutex_);
    hanging_ = true;
}

// Ends a hang but does not shorten a delay, whose wait checks only stopping_.
void FakeOllamaServer::release() {
    {
        std::lock_guard lock(mutex_);
        hanging_ = false;
    }
    released_cv_.notify_all();
}

void FakeOllamaServer::record(const std::string& method, const std::string& path, const std::string& content_type,
                              const std::string& body) {
    std::lock_guard lock(mutex_);
    requests_.push_back({method, path, content_type, body, json::parse(body, nullptr, false)});
    if (requests_.back().json.is_discarded()) requests_.back().json = nullptr;
}

void FakeOllamaServer::wait_before_answering() {
    // Both waits give up the mutex while they sleep, so setters and other requests can proceed.
    // The delay runs first: with 200 ms and a hang, a request released after 50 ms still waits out
    // the 200.
    std::unique_lock lock(mutex_);
    if (delay_.count() > 0) released_cv_.wait_for(lock, delay_, [this] { return stopping_; });
    released_cv_.wait(lock, [this] { return !hanging_ || stopping_; });
}

std::vector<RecordedRequest> FakeOllamaServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeOllamaServer::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() locks and returns a copy, so this method must not hold the mutex, and moving out
    // of the copy leaves the records intact.
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

}  // namespace tellwise::test
