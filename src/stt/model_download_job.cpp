/*
 * Takes one model name through to a final verdict. run() first settles where the model comes from,
 * a local folder or the Hub, then fetches it if needed and loads it once as a test. The two halves
 * fail differently: an exception while settling the source finishes with false, one while fetching
 * or loading finishes with true and a warning. Callbacks run synchronously inside run(), so they
 * have to be set before it is called.
 */
#include "stt/model_download_job.h"

#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/logging_config.h"
#include "hub/hub_client.h"
#include "hub/whisper_model_download.h"
#include "stt/model_store.h"
#include "whisper/whisper_model.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.models");
}

// Only pace the display: each step stays readable for a moment.
constexpr auto FIRST_STEP_PAUSE = std::chrono::milliseconds(300);
constexpr auto LAST_STEP_PAUSE = std::chrono::milliseconds(200);

}  // namespace

// Counts a lead byte plus its continuation bytes as one character, so the cut never splits a
// sequence: for "héllo" and 2 it steps over one byte, then two, and returns the three bytes of
// "hé". A count beyond the end returns the whole text.
std::string utf8_prefix(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;  // continuation bytes
    }
    return text.substr(0, i);
}

ModelDownloadJob::ModelDownloadJob(std::string model_name) : model_name_(std::move(model_name)) {}

void ModelDownloadJob::progress(int percent, const std::string& message) const {
    if (on_progress_) on_progress_(percent, message);
}

void ModelDownloadJob::run() {
    bool finished = false;
    auto finish = [&](bool success, const std::string& message) {
        // Needed because finish is called inside the try blocks: if the finished callback throws,
        // the catch below calls finish again, and this drops the second report.
        if (finished) return;
        finished = true;
        if (on_finished_) on_finished_(success, message);
    };
    const std::string& name = model_name_;

    // Left empty, this means the model must be downloaded; the second try block reads it to
    // choose.
    std::optional<fs::path> bundled;
    try {
        progress(10, "Checking for bundled model...");
        std::this_thread::sleep_for(FIRST_STEP_PAUSE);
        bundled = find_bundled_model(name);
        if (!bundled && !is_whisper_model_size(name)) {
            // A folder the user chose stands in for a shipped copy.
            const WhisperModelReference ref = parse_whisper_model_name(name);
            if (ref.kind == WhisperModelReference::Kind::FOLDER) bundled = ref.folder;
        }
        if (bundled) {
            progress(30, fmt::format("Found bundled {} model!", name));
            log().info("Using bundled model: " + bundled->string());
        } else {
            if (!is_hub_reachable(hub_endpoint(), NETWORK_TIMEOUT)) {
                progress(0, "No internet connection");
                finish(false,
                       "No internet connection. Cannot download model.\n"
                       "Only bundled models (tiny, base) are available offline.");
                return;
            }
            progress(20, fmt::format("Downloading {} model from HuggingFace...", name));
            log().info("Model not bundled, will download: " + name);
        }
        progress(40,
                 bundled ? std::string("Loading AI model...") : fmt::format("Downloading {}... (please wait)", name));
    } catch (const std::exception& e) {
        log().error(fmt::format("Setup error: {}", e.what()));
        finish(false, fmt::format("Error: {}", e.what()));
        return;
    }

    try {
        const fs::path folder =
            bundled ? *bundled : download_whisper_model(name, {.local_files_only = false, .progress = on_bytes_});
        WhisperModelOptions options;
        options.device = "cpu";
        options.compute_type = "float32";
        {
            // The inner scope destroys the model before 90 is reported, so its memory is free by
            // the time the finished callback runs.
            WhisperModel proof(folder, options);  // only shows that it loads; released at once
        }
        progress(90, "Model loaded successfully!");
        std::this_thread::sleep_for(LAST_STEP_PAUSE);
        progress(100, "Ready!");
        finish(true, fmt::format("Model '{}' ready!", name));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Model load failed: {}", e.what()));
        // The error text is cut by characters, as a cut by bytes could leave broken UTF-8 in the
        // message.
        progress(80, "Warning: " + utf8_prefix(e.what(), 50) + "...");
        finish(true, "Setup complete (model loads on first use)");
    }
}

}  // namespace tellwise
