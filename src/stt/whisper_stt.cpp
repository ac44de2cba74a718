/*
 * Turns recorded samples into cleaned-up text with a confidence, loading the speech model on first
 * use and replacing it when another is chosen. Loading, switching and transcribing hold mutex_
 * throughout, while config_mutex_ covers only brief access to config_, so settings can be read
 * during a long load. Where both are needed, mutex_ is taken first. The switching methods change
 * config_, clear loaded_ and reload; if that load throws, the new choice stays in config_ and the
 * next transcription tries it again.
 */
#include "stt/whisper_stt.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "config/settings_manager.h"
#include "core/lazy_loader.h"
#include "core/logging_config.h"
#include "hub/whisper_model_download.h"
#include "stt/model_store.h"
#include "stt/transcript_cleanup.h"
#include "stt/unicode_text.h"
#include "stt/voice_command_hook.h"
#include "whisper/whisper_model.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.whisper");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A download can take minutes: say how far it got, every tenth.
std::function<void(std::uint64_t, std::uint64_t)> download_logger(const std::string& name) {
    // Shared rather than captured by value: the lambda's call operator is const, and copies of the
    // std::function must agree on the last tenth logged. Starting at -1 lets the 0% line through.
    auto last = std::make_shared<int>(-1);
    return [name, last](std::uint64_t done, std::uint64_t total) {
        // Integer division gives the tenth: 37 MB of 145 MB is 370 / 145 = 2, logged as 20%. An
        // unknown total of 0 counts as 10, which avoids dividing by zero.
        const int tenth = total ? static_cast<int>(done * 10 / total) : 10;
        if (tenth == *last) return;
        *last = tenth;
        log().info(fmt::format("Downloading {}: {}% of {:.1f} MB", name, tenth * 10, total / 1e6));
    };
}

std::string model_name_of(const WhisperConfig& cfg) {
    return cfg.model.empty() ? model_size_name(cfg.model_size) : cfg.model;
}

std::unique_ptr<WhisperModel> open_model(const fs::path& folder, const std::string& device,
                                         const std::string& compute_type) {
    WhisperModelOptions options;
    options.device = device;
    options.compute_type = compute_type;
    return std::make_unique<WhisperModel>(folder, options);
}

}  // namespace

WhisperSTT::WhisperSTT(WhisperConfig config) : config_(std::move(config)) {}

// Defined here because destroying the unique_ptr needs the complete WhisperModel, which the header
// only forward-declares.
WhisperSTT::~WhisperSTT() = default;

WhisperConfig WhisperSTT::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

void WhisperSTT::load_model(bool force_reload) {
    std::lock_guard lock(mutex_);
    load_locked(force_reload);
}

// The caller must hold mutex_ and must not hold config_mutex_, which config() locks and which is
// not recursive. If anything throws after the old model is released, the object is left without a
// model and with loaded_ false.
void WhisperSTT::load_locked(bool force_reload) {
    if (loaded_ && !force_reload) return;
    const WhisperConfig cfg = config();
    const std::string name = model_name_of(cfg);
    log().info("Loading Whisper model: " + name);
    log().info("Device: " + cfg.device + ", Compute: " + cfg.compute_type);
    const auto start = std::chrono::steady_clock::now();
    if (is_lazy_component_registered(WHISPER_COMPONENT)) load_lazy_component(WHISPER_COMPONENT);

    // The old model goes first: two large models need not fit at once.
    loaded_ = false;
    model_.reset();

    // Where the model is: the Hub cache, else a shipped copy, else fetched
    // now. A failure to find or fetch it reaches the caller.
    fs::path folder;
    bool downloaded = false;
    try {
        folder =
            download_whisper_model(name, {.local_files_only = cfg.local_files_only, .progress = download_logger(name)});
    } catch (const std::exception& e) {
        // The message text decides what happens next: only a cache-only lookup whose error
        // mentions local_files_only goes on to the other sources. Any other error is rethrown
        // unchanged.
        if (!cfg.local_files_only || std::string(e.what()).find("local_files_only") == std::string::npos) throw;
        // A shipped copy is looked up only for a size; a custom repository id or folder goes
        // straight to the download.
        if (auto shipped = cfg.model.empty() ? find_bundled_model(name) : std::nullopt) {
            folder = *shipped;
            log().info("Using bundled model: " + folder.string());
        } else {
            log().info("Model not cached, downloading from HuggingFace...");
            folder = download_whisper_model(name, {.local_files_only = false, .progress = download_logger(name)});
            downloaded = true;
        }
    }

    // Then the device and precision; whatever they cannot do, the CPU in
    // float32 can.
    std::unique_ptr<WhisperModel> model;
    try {
        model = open_model(folder, cfg.device, cfg.compute_type);
        const double seconds = seconds_since(start);
        log().info(downloaded ? fmt::format("Whisper downloaded and loaded in {:.1f}s", seconds)
                              : fmt::format("Whisper loaded in {:.1f}s", seconds));
    } catch (const std::exception& e) {
        log().warning(fmt::format("CUDA failed ({}), using CPU...", e.what()));
        {
            // Writing the fallback back makes model_info report the device really used, and later
            // loads start with it. Only these two fields change, so a language set during the load
            // survives. The lock ends before the slow second open.
            std::lock_guard lock(config_mutex_);
            config_.device = "cpu";
            config_.compute_type = "float32";
        }
        model = open_model(folder, "cpu", "float32");
        log().info("Whisper loaded (CPU mode)");
    }
    model_ = std::move(model);
    // Set last, because is_loaded reads it without mutex_ and must not report true before model_
    // is in place.
    loaded_ = true;
}

TranscribeOptions dictation_transcribe_options(const WhisperConfig& cfg) {
    TranscribeOptions options;
    options.language = cfg.language;
    options.task = cfg.task;
    options.beam_size = cfg.beam_size;
    options.vad_filter = cfg.vad_filter;
    options.vad_parameters = {.threshold = 0.5f, .min_silence_duration_ms = 600, .speech_pad_ms = 200};
    options.temperature = {0.0f};
    options.compression_ratio_threshold = 2.4f;
    options.log_prob_threshold = -1.0f;
    options.no_speech_threshold = 0.6f;
    options.condition_on_previous_text = false;
    options.initial_prompt.clear();
    return options;
}

WhisperTranscript WhisperSTT::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    if (!loaded_) load_locked(false);
    // One copy serves the whole transcription, so a language change made meanwhile waits for the
    // next one.
    const WhisperConfig cfg = config();

    Transcription transcription = model_->transcribe(audio, dictation_transcribe_options(cfg));
    std::string text;
    double logprob_sum = 0.0;
    int segments = 0;
    while (auto segment = transcription.next()) {
        if (segments > 0) text += ' ';
        text += trim_white_space(segment->text);
        logprob_sum += segment->avg_logprob;
        ++segments;
    }
    text = apply_post_processing(text);
    const double mean_logprob = segments ? logprob_sum / segments : 0.0;
    // Segments count equally, whatever their length: log-probabilities of -0.2 and -0.4 average
    // -0.3, giving 0.7. A mean of -1 or lower gives 0, and a recording without segments gives 1.0
    // with no segment text.
    const double confidence = std::clamp(1.0 + mean_logprob, 0.0, 1.0);
    if (cfg.language.empty() && !transcription.info().language.empty())
        log().debug("Detected language: " + transcription.info().language);

    const TellwiseSettings& settings = get_settings();
    if (settings.voice_commands.get() && !is_blank(text)) {
        log().debug("Checking for voice commands...");
        try {
            VoiceCommandOutcome outcome = process_voice_command(text, settings.punctuation_model.get());
            if (outcome.executed) {
                log().debug("Voice command executed");
                // An executed command's text is returned as it is, skipping the removal step
                // below; an unrecognised or failed command falls through to it.
                return {outcome.text, confidence};
            }
        } catch (const std::exception& e) {
            // The dictation matters more than the rewrite: keep the text.
            log().warning(fmt::format("Voice command processing failed: {}", e.what()));
        }
    }
    return {apply_voice_command_removal(text), confidence};
}

void WhisperSTT::set_model_size(WhisperModelSize size) {
    {
        // Checked before taking mutex_, so asking for the current size returns without waiting for
        // a running transcription.
        const WhisperConfig cfg = config();
        if (cfg.model.empty() && cfg.model_size == size) return;
    }
    std::lock_guard lock(mutex_);
    std::string old_name;
    {
        std::lock_guard config_lock(config_mutex_);
        // Checked again because another thread may have switched models while this one waited for
        // mutex_.
        if (config_.model.empty() && config_.model_size == size) return;
        old_name = model_name_of(config_);
        config_.model_size = size;
        // A non-empty model name takes precedence over the size in model_name_of, so leaving it
        // would reload the old custom model.
        config_.model.clear();
    }
    log().info("Switching model: " + old_name + " -> " + model_size_name(size));
    loaded_ = false;
    load_locked(false);
}

void WhisperSTT::set_model(const std::string& name) {
    // Size names are stored as sizes, not as custom names, which keeps the shipped copy available
    // to them.
    if (const auto size = parse_model_size(name)) {
        set_model_size(*size);
        return;
    }
    if (config().model == name) return;
    std::lock_guard lock(mutex_);
    std::string old_name;
    {
        std::lock_guard config_lock(config_mutex_);
        if (config_.model == name) return;
        old_name = model_name_of(config_);
        // model_size is kept, so an empty name given later returns to that size.
        config_.model = name;
    }
    log().info("Switching model: " + old_name + " -> " + name);
    loaded_ = false;
    load_locked(false);
}

void WhisperSTT::set_language(const std::string& code) {
    {
        std::lock_guard lock(config_mutex_);
        config_.language = code;
    }
    log().info("Language set to: " + (code.empty() ? std::string("auto-detect") : code));
}

WhisperModelInfo WhisperSTT::model_info() const {
    const WhisperConfig cfg = config();
    return {model_name_of(cfg), cfg.device, cfg.language, loaded_.load()};
}

WhisperSTT& get_whisper(const std::optional<WhisperConfig>& config) {
    static WhisperSTT instance(config.value_or(WhisperConfig{}));
    return instance;
}

std::vector<std::string> get_available_models() {
    return {WHISPER_MODEL_SIZES.begin(), WHISPER_MODEL_SIZES.end()};
}

}  // namespace tellwise
