#pragma once
// The two requests this program makes to a local Ollama server, and their
// profiles.
//
//   OllamaClient ollama = OllamaClient::from_settings();
//   GenerateReply r = ollama.generate("llama3.2", prompt, rewrite_options(text), REWRITE_TIMEOUTS);
//   if (r.ok()) use(r.response);
//   else if (r.outcome == OllamaOutcome::TIMEOUT) ...
//
// Requests block the calling thread until the reply or a time-out; never make
// them on the user-interface thread except where a time-out of 0.5 s is
// acceptable (the status check). A client object is immutable and may be used
// from several threads.
#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "core/logging_config.h"

namespace tellwise::ai {

using namespace std::chrono_literals;

// The model the AI features use unless told otherwise.
inline constexpr const char* DEFAULT_AI_MODEL = "llama3.2";

// Time-outs of each kind of request: connecting / the whole reply.
inline constexpr HttpTimeouts PUNCTUATION_TIMEOUTS{500ms, 1000ms};
inline constexpr HttpTimeouts REWRITE_TIMEOUTS{500ms, 30000ms};
inline constexpr HttpTimeouts AVAILABILITY_TIMEOUTS{500ms, 500ms};
inline constexpr HttpTimeouts STATUS_CHECK_TIMEOUTS{500ms, 500ms};

// The `options` object of a generate request.
struct GenerateOptions {
    double temperature = 0.1;
    std::int64_t num_predict = 50;  // the most tokens to generate
};

// Punctuation: temperature 0.1, the input's length in characters + 50 tokens.
GenerateOptions punctuation_options(std::string_view text);
// Rewrite commands: temperature 0.3, 3 x the text's length + 200 tokens.
GenerateOptions rewrite_options(std::string_view text);

enum class OllamaOutcome {
    OK,                 // a reply with a status below 400, read completely
    HTTP_ERROR,         // a reply with a status of 400 or more
    TIMEOUT,            // connecting or the reply took too long
    CONNECTION_FAILED,  // no server there, or it dropped the connection
    OTHER_ERROR,        // bad address, a reply that is not what Ollama sends, ...
};

struct OllamaReplyStatus {
    OllamaOutcome outcome = OllamaOutcome::OTHER_ERROR;
    long status_code = 0;  // the HTTP status when a reply came, else 0
    std::string error;     // what went wrong, for the log
    bool ok() const { return outcome == OllamaOutcome::OK; }
    // A reply with a status below 400 came, whatever its body held.
    bool answered() const { return status_code > 0 && status_code < 400; }
};

struct GenerateReply : OllamaReplyStatus {
    std::string response;  // the reply's `response`, surrounding blanks stripped
};

struct ModelListReply : OllamaReplyStatus {
    std::vector<std::string> names;  // the `name` of every model, as sent
};

// What a feature logs when its request fails, in its own words.
struct FailureMessages {
    std::string timeout;       // a time-out ran out (warning)
    std::string unavailable;   // no server there, or the connection broke (warning)
    std::string error_prefix;  // anything else: this followed by the error (error)
};

// Logs why `reply` failed (a failing status as "Ollama request failed:
// {status}") and returns true; returns false, logging nothing, for a success.
bool log_failure(const OllamaReplyStatus& reply, const Logger& log, const FailureMessages& messages,
                 std::source_location where = std::source_location::current());

// The base address to use for a configured `ollama_url`: surrounding blanks
// and trailing slashes removed, and the default when nothing is left.
std::string resolve_ollama_url(std::string_view configured);

// Whether `names` holds `model`, comparing only the part of each name before
// its first ":" ("llama3.2:latest" holds "llama3.2", "llama3.1:8b" does not).
bool has_model(const std::vector<std::string>& names, std::string_view model);

class OllamaClient {
public:
    // `base_url` as configured; see resolve_ollama_url.
    explicit OllamaClient(std::string_view base_url = {});
    // With the current `ollama_url` setting.
    static OllamaClient from_settings();

    const std::string& base_url() const { return base_url_; }

    // POST /api/generate with stream false.
    GenerateReply generate(std::string_view model, std::string_view prompt, const GenerateOptions& options,
                           const HttpTimeouts& timeouts) const;
    // GET /api/tags.
    ModelListReply list_models(const HttpTimeouts& timeouts) const;

private:
    std::string base_url_;
    HttpClient http_;
};

}  // namespace tellwise::ai
