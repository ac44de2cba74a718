#pragma once
// The Whisper transcriber: loads one model by size name (local Hub cache
// first, then a download, then plain CPU/float32 when the configured device
// or precision cannot be used) and turns a whole 16 kHz recording into one
// cleaned-up text with a confidence.
//
//   tellwise::WhisperSTT stt({.model_size = tellwise::WhisperModelSize::SMALL});
//   stt.load_model();                        // slow: off the UI thread
//   auto [text, confidence] = stt.transcribe(audio);
//
// Threads: every call may come from any thread. Loading, switching and
// transcribing on one instance are serialised by its mutex, so a
// transcription never sees a model being replaced; is_loaded, model_info and
// set_language do not wait for them. Failures of loading and transcription
// reach the caller (HubError, WhisperError).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/whisper_config.h"
#include "whisper/whisper_types.h"

namespace tellwise {

class WhisperModel;

struct WhisperTranscript {
    std::string text;
    double confidence = 1.0;  // 1 + mean segment log-probability, in [0, 1]
};

struct WhisperModelInfo {
    std::string model_size;  // the model's name: a size such as "base", a repository id or a folder
    std::string device;
    std::string language;  // empty: detected per transcription
    bool loaded = false;
};

// The decoding options of a dictation: the configured language, task, beam
// and voice filter, with the filter's padding and silence tuned for short
// utterances, one temperature and no conditioning on earlier text. The
// benchmarks and the real-speech tests decode with exactly these.
TranscribeOptions dictation_transcribe_options(const WhisperConfig& cfg);

class WhisperSTT {
public:
    explicit WhisperSTT(WhisperConfig config = {});
    ~WhisperSTT();
    WhisperSTT(const WhisperSTT&) = delete;
    WhisperSTT& operator=(const WhisperSTT&) = delete;

    // Blocks for the whole load (and download). Nothing happens when the
    // model is loaded already, unless forced.
    void load_model(bool force_reload = false);
    // 16 kHz mono samples in [-1, 1]; loads the model first when needed.
    WhisperTranscript transcribe(std::span<const float> audio);

    // A different size replaces the model at once (blocking); the same size
    // does nothing.
    void set_model_size(WhisperModelSize size);
    // The same for any model name: a size, a Hub repository id or a folder.
    void set_model(const std::string& name);
    // Empty for automatic detection; used from the next transcription on.
    void set_language(const std::string& code);

    bool is_loaded() const { return loaded_.load(); }
    WhisperModelInfo model_info() const;
    WhisperConfig config() const;

private:
    void load_locked(bool force_reload);

    std::mutex mutex_;                 // load, switch, transcribe
    mutable std::mutex config_mutex_;  // short reads and writes of config_
    WhisperConfig config_;
    std::unique_ptr<WhisperModel> model_;
    std::atomic<bool> loaded_{false};
};

// The process-wide shared transcriber, created on the first call with that
// call's configuration (defaults: base model, automatic language); later
// arguments are ignored. Safe when several threads ask first at once.
WhisperSTT& get_whisper(const std::optional<WhisperConfig>& config = std::nullopt);

// "tiny", "base", "small", "medium", "large-v3".
std::vector<std::string> get_available_models();

}  // namespace tellwise
