#include "engine/whisper_model_provision.h"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "core/logging_config.h"
#include "hub/hub_cache.h"
#include "hub/hub_client.h"
#include "hub/hub_error.h"
#include "hub/whisper_model_download.h"
#include "stt/model_store.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.engine"); }

// The text is logged even when on_status is empty.
void report(const ModelStatusCallback& on_status, const std::string& text) {
    log().info(text);
    if (on_status) on_status(text);
}

}  // namespace

void check_whisper_model_name(const std::string& model_name) {
    try {
        parse_whisper_model_name(model_name);
    } catch (const HubError& e) {
        throw std::invalid_argument(e.what());
    }
}

void provide_whisper_model(const std::string& model_name, const ModelStatusCallback& on_status,
                           std::chrono::milliseconds reach_timeout) {
    // A name that is none of the accepted forms is refused here, before any
    // connection, with the error naming it.
    const WhisperModelReference ref = parse_whisper_model_name(model_name);
    // A folder the user chose is used as it is: the loader names what is
    // wrong with it.
    if (ref.kind == WhisperModelReference::Kind::FOLDER) return;
    if (is_whisper_model_downloaded(model_name)) return;

    const std::string endpoint = hub_endpoint();
    report(on_status, fmt::format("Speech model '{}' is not on this computer - connecting to download it...",
                                  model_name));
    if (!is_hub_reachable(endpoint, reach_timeout)) {
        const auto folder = HubCache::from_environment().repo_folder(ref.repo_id);
        // Short enough for a status line; the log says where models are kept.
        const std::string message = fmt::format(
            "Speech model '{}' is missing and there is no connection to download it. "
            "Connect to the internet and try again.",
            model_name);
        log().error(fmt::format("{} (no connection to {}; models are kept in {})", message, endpoint,
                                folder.parent_path().string()));
        throw ModelUnavailableError(message);
    }

    // One status line per percent: enough to see it move, few enough not to
    // flood the log or the front end.
    auto last_percent = std::make_shared<int>(-1);
    auto progress = [&, last_percent](std::uint64_t done, std::uint64_t total) {
        const int percent = total ? static_cast<int>(done * 100 / total) : 0;
        if (percent == *last_percent) return;
        *last_percent = percent;
        const std::string text = fmt::format("Downloading speech model '{}': {}% of {:.1f} MB", model_name,
                                             percent, static_cast<double>(total) / 1e6);
        if (percent % 10 == 0) log().info(text);
        if (on_status) on_status(text);
    };
    report(on_status, fmt::format("Downloading speech model '{}'...", model_name));
    download_whisper_model(model_name, {.local_files_only = false, .progress = progress});
    report(on_status, fmt::format("Speech model '{}' downloaded - loading it...", model_name));
}

}  // namespace tellwise
