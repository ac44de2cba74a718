/*
 * Builds the generate and list-models requests for an Ollama server and reduces whatever happens
 * to an outcome, a status and an error text. Both requests pass through one template that sends,
 * checks the status, parses the JSON and lets a small reader pick out the fields, so callers get
 * failures as values rather than as exceptions from sending or parsing. Callers then test the
 * reply and can pass it to log_failure, which picks the log level and wording. The base address is
 * normalised once, at construction, and the request paths are appended to it.
 */
#include "ai/ollama_client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ai/text_utils.h"
#include "config/settings_manager.h"

namespace tellwise::ai {
namespace {

using nlohmann::json;

// Runs one request and sorts its failure into an outcome; `read` takes the
// parsed body of a successful reply and may throw for a malformed one.
template <class Reply, class Send, class Read>
Reply exchange(Send send, Read read) {
    // Starts as OTHER_ERROR with status 0; the outcome becomes OK after the reader has returned
    // without throwing.
    Reply reply;
    try {
        const HttpResponse r = send();
        reply.status_code = r.status;
        // The body of an error reply is not parsed. A 3xx status passes this test and then has to
        // hold a JSON object like any other reply.
        if (r.status >= 400) {
            reply.outcome = OllamaOutcome::HTTP_ERROR;
            reply.error = "HTTP status " + std::to_string(r.status);
            return reply;
        }
        // Invalid JSON throws into the general handler below. The status is already stored by
        // then, so such a reply is not ok() but still counts as answered().
        const json body = json::parse(r.body);
        if (!body.is_object()) throw std::runtime_error("reply is not a JSON object");
        read(body, reply);
        reply.outcome = OllamaOutcome::OK;
    } catch (const HttpError& e) {
        // This handler has to precede the std::exception one, which would also match HttpError and
        // lose its kind.
        reply.outcome = e.kind() == HttpError::Kind::TIMEOUT      ? OllamaOutcome::TIMEOUT
                        : e.kind() == HttpError::Kind::CONNECTION ? OllamaOutcome::CONNECTION_FAILED
                                                                  : OllamaOutcome::OTHER_ERROR;
        reply.error = e.what();
    } catch (const std::exception& e) {
        reply.outcome = OllamaOutcome::OTHER_ERROR;
        reply.error = e.what();
    }
    return reply;
}

}  // namespace

GenerateOptions punctuation_options(std::string_view text) {
    // The budget grows with the input: 120 characters allow 170 tokens.
    return {0.1, static_cast<std::int64_t>(utf8_length(text)) + 50};
}

GenerateOptions rewrite_options(std::string_view text) {
    // A rewrite may be longer than its source, so 120 characters allow 560 tokens.
    return {0.3, 3 * static_cast<std::int64_t>(utf8_length(text)) + 200};
}

bool log_failure(const OllamaReplyStatus& reply, const Logger& log, const FailureMessages& messages,
                 std::source_location where) {
    // HTTP errors, time-outs and missing connections are warnings; what remains leaves the switch
    // and is logged as an error. The default for `where` is evaluated at the call site, so the
    // entry carries the caller's location.
    switch (reply.outcome) {
        case OllamaOutcome::OK:
            return false;
        case OllamaOutcome::HTTP_ERROR:
            log.warning(fmt::format("Ollama request failed: {}", reply.status_code), where);
            return true;
        case OllamaOutcome::TIMEOUT:
            log.warning(messages.timeout, where);
            return true;
        case OllamaOutcome::CONNECTION_FAILED:
            log.warning(messages.unavailable, where);
            return true;
        case OllamaOutcome::OTHER_ERROR:
            break;
    }
    log.error(messages.error_prefix + reply.error, where);
    return true;
}

std::string resolve_ollama_url(std::string_view configured) {
    std::string_view url = strip_blanks(configured);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url.empty() ? resolve_ollama_url(DEFAULT_OLLAMA_URL) : std::string(url);
}

bool has_model(const std::vector<std::string>& names, std::string_view model) {
    for (const auto& name : names) {
        // Without a colon, find gives npos and the whole name is compared. The comparison is
        // exact, and a `model` that carries a tag itself cannot match, because the names are cut
        // before theirs.
        if (std::string_view(name).substr(0, name.find(':')) == model) return true;
    }
    return false;
}

OllamaClient::OllamaClient(std::string_view base_url) : base_url_(resolve_ollama_url(base_url)) {}

OllamaClient OllamaClient::from_settings() {
    // The client keeps its own copy of the address, so a later change of the setting reaches newly
    // made clients, not this one.
    return OllamaClient(get_settings().ollama_url.get());
}

GenerateReply OllamaClient::generate(std::string_view model, std::string_view prompt, const GenerateOptions& options,
                                     const HttpTimeouts& timeouts) const {
    return exchange<GenerateReply>(
        [&] {
            // Built inside the send callback, so an exception while building it also ends up as
            // OTHER_ERROR.
            const json request = {
                {"model", model},
                {"prompt", prompt},
                {"stream", false},
                {"options", {{"temperature", options.temperature}, {"num_predict", options.num_predict}}},
            };
            // Dictation is text from the recogniser, but a stray invalid byte
            // must not make the request impossible to build.
            const std::string body = request.dump(-1, ' ', false, json::error_handler_t::replace);
            return http_.post_json(base_url_ + "/api/generate", body, timeouts);
        },
        [](const json& body, GenerateReply& reply) {
            const auto it = body.find("response");
            // A missing field leaves the text empty with outcome OK, so callers must handle an
            // empty response even after ok().
            if (it == body.end()) return;
            if (!it->is_string()) throw std::runtime_error("'response' in the reply is not text");
            reply.response = std::string(strip_blanks(it->get_ref<const std::string&>()));
        });
}

ModelListReply OllamaClient::list_models(const HttpTimeouts& timeouts) const {
    return exchange<ModelListReply>([&] { return http_.get(base_url_ + "/api/tags", timeouts); },
                                    [](const json& body, ModelListReply& reply) {
                                        const auto models = body.find("models");
                                        // A missing or null list counts as a server without
                                        // models, not as a failure.
                                        if (models == body.end() || models->is_null()) return;
                                        if (!models->is_array())
                                            throw std::runtime_error("'models' in the reply is not a list");
                                        for (const auto& m : *models) {
                                            // Entries without a usable name are skipped, so one
                                            // odd entry does not spoil the rest of the list.
                                            if (!m.is_object()) continue;
                                            const auto name = m.find("name");
                                            if (name != m.end() && name->is_string())
                                                reply.names.push_back(name->get<std::string>());
                                        }
                                    });
}

}  // namespace tellwise::ai
