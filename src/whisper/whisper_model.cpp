/*
 * Ties model loading, language detection and transcription to one WhisperModelImpl. The
 * constructor loads the weights and then picks a voice filter; transcribe() only sets up a
 * TranscriptionState, and the returned Transcription does the window decoding.
 */
#include "whisper/whisper_model.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/logging_config.h"
#include "core/paths.h"
#include "whisper/internal/energy_voice_filter.h"
#include "whisper/internal/model_file.h"
#include "whisper/internal/silero_vad.h"
#include "whisper/internal/transcription_state.h"
#include "whisper/internal/whisper_model_impl.h"

namespace tellwise {

using whisper::WhisperModelImpl;

namespace {

// An empty setting means the bundled weights. A file that exists is loaded afresh for each model,
// and an error in it reaches the caller; only a missing file leads to the energy-based filter.
std::shared_ptr<const whisper::VoiceFilter> load_voice_filter(const std::string& configured) {
    static std::mutex mutex;
    static std::shared_ptr<const whisper::VoiceFilter> fallback;
    static std::set<std::string> reported;  // each missing path is logged once
    const std::filesystem::path path =
        configured.empty() ? get_resource_path("models/silero_vad_v6.bin") : std::filesystem::path(configured);
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    if (std::filesystem::exists(path, ec))
        return std::make_shared<whisper::SileroVad>(whisper::SileroVad::load(path));
    // Guards both statics, as models may be created on several threads. The fallback is made once
    // and shared by all models that need it.
    std::lock_guard lock(mutex);
    if (reported.insert(path.string()).second)
        get_logger("whisper").warning(fmt::format(
            "Voice filter weights not found at {}; using the energy-based voice filter instead", path.string()));
    if (!fallback) fallback = std::make_shared<whisper::EnergyVoiceFilter>();
    return fallback;
}

}  // namespace

WhisperModel::WhisperModel(const std::filesystem::path& folder, const WhisperModelOptions& options)
    : impl_(std::make_unique<WhisperModelImpl>()) {
    whisper::load_model(*impl_, whisper::ModelSources::from_folder(folder), options);
    impl_->voice_filter = load_voice_filter(options.vad_model_path);
}

WhisperModel::~WhisperModel() = default;

bool WhisperModel::is_multilingual() const { return impl_->multilingual(); }
int WhisperModel::n_mels() const { return impl_->weights.dims.n_mels; }
std::string WhisperModel::compute_type() const {
    return impl_->weights.compute == whisper::ComputeType::INT8 ? "int8" : "float32";
}
std::string WhisperModel::voice_filter_name() const { return impl_->voice_filter->name(); }
std::vector<std::string> WhisperModel::supported_languages() const {
    // An English-only model reports just "en", whatever its code list holds.
    return impl_->multilingual() ? impl_->lang_codes : std::vector<std::string>{"en"};
}

// Features are computed for the whole audio, but only the window starting at frame 0 is encoded,
// so later speech does not affect the result.
std::vector<std::pair<std::string, float>> WhisperModel::detect_language(std::span<const float> audio) {
    impl_->use_threads();
    const auto feats = impl_->features->compute(audio);
    const int total = whisper::FeatureExtractor::frame_count(audio.size());
    std::vector<float> enc;
    impl_->encode_window(feats, total, 0, whisper::WhisperEncoder::N_FRAMES, enc);
    return whisper::language_probabilities(*impl_, enc);
}

Transcription WhisperModel::transcribe(std::span<const float> audio, const TranscribeOptions& options) {
    impl_->use_threads();
    return Transcription(whisper::TranscriptionState::start(*impl_, audio, options));
}

// The source is read again as windows are decoded, so it must stay alive while the Transcription
// is in use.
Transcription WhisperModel::transcribe(AudioSource& audio, const TranscribeOptions& options) {
    impl_->use_threads();
    return Transcription(whisper::TranscriptionState::start(*impl_, audio, options));
}

}  // namespace tellwise
