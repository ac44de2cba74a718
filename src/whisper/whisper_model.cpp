#include "whisper/whisper_model.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <omp.h>

#include "core/logging_config.h"
#include "core/paths.h"
#include "whisper/energy_voice_filter.h"
#include "whisper/model_file.h"
#include "whisper/silero_vad.h"
#include "whisper/transcription_state.h"
#include "whisper/whisper_model_impl.h"

namespace tellwise {

using whisper::WhisperModelImpl;

namespace {

whisper::ComputeType parse_compute_type(const std::string& name, const whisper::ModelFile& file) {
    if (name == "float32") return whisper::ComputeType::FLOAT32;
    if (name == "int8" || name == "int8_float32") return whisper::ComputeType::INT8;
    if (name == "default" || name == "auto") {
        const auto* e = file.find("encoder/layer_0/self_attention/linear_0/weight");
        return e && e->dtype == whisper::DType::INT8 ? whisper::ComputeType::INT8 : whisper::ComputeType::FLOAT32;
    }
    throw WhisperError(fmt::format(
        "Unsupported compute type \"{}\": this runtime computes in \"int8\" or \"float32\"", name));
}

std::shared_ptr<const whisper::VoiceFilter> load_voice_filter(const std::string& configured) {
    static std::mutex mutex;
    static std::shared_ptr<const whisper::VoiceFilter> fallback;
    static std::set<std::string> reported;  // each missing path is logged once
    const std::filesystem::path path =
        configured.empty() ? get_resource_path("models/silero_vad_v6.bin") : std::filesystem::path(configured);
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return std::make_shared<whisper::SileroVad>(whisper::SileroVad::load(path));
    std::lock_guard lock(mutex);
    if (reported.insert(path.string()).second)
        get_logger("whisper").warning(fmt::format(
            "Voice filter weights not found at {}; using the energy-based voice filter instead", path.string()));
    if (!fallback) fallback = std::make_shared<whisper::EnergyVoiceFilter>();
    return fallback;
}

}  // namespace

void WhisperModelImpl::use_threads() const { omp_set_num_threads(threads); }

void WhisperModelImpl::encode_window(const std::vector<float>& feats, int total, int from, int frames,
                                     std::vector<float>& out) {
    const int M = weights.dims.n_mels, N = whisper::WhisperEncoder::N_FRAMES;
    std::vector<float> window(static_cast<std::size_t>(M) * N, 0.0f);
    const int n = std::clamp(std::min(frames, total - from), 0, N);
    for (int m = 0; m < M; ++m)
        std::copy_n(feats.begin() + static_cast<std::ptrdiff_t>(m) * total + from, n,
                    window.begin() + static_cast<std::ptrdiff_t>(m) * N);
    out.resize(static_cast<std::size_t>(weights.dims.n_audio_ctx) * weights.dims.d_model);
    encoder->encode(ctx, window.data(), out.data());
}

WhisperModel::WhisperModel(const std::filesystem::path& folder, const WhisperModelOptions& options)
    : impl_(std::make_unique<WhisperModelImpl>()) {
    auto& m = *impl_;
    if (options.device != "cpu" && options.device != "auto")
        throw WhisperError(fmt::format("Unsupported device \"{}\": this runtime runs on \"cpu\" only", options.device));
    if (options.threads < 0) throw WhisperError(fmt::format("threads must be 0 or more, not {}", options.threads));
    m.threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m.folder = folder;
    m.use_threads();

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw WhisperError(fmt::format("{}: model folder not found", folder.string()));
    const auto model_path = folder / "model.bin";
    if (!std::filesystem::exists(model_path, ec))
        throw WhisperError(fmt::format("{}: model.bin is missing", folder.string()));

    whisper::ModelFile file(whisper::ByteSource::open_file(model_path));
    const auto compute = parse_compute_type(options.compute_type, file);

    if (std::filesystem::exists(folder / "config.json", ec))
        m.config.read_config(whisper::ByteSource::open_file(folder / "config.json"));
    if (std::filesystem::exists(folder / "preprocessor_config.json", ec))
        m.config.read_preprocessor_config(whisper::ByteSource::open_file(folder / "preprocessor_config.json"));

    std::string vocab_name;
    if (std::filesystem::exists(folder / "vocabulary.json", ec)) {
        vocab_name = "vocabulary.json";
        m.vocabulary = whisper::Vocabulary::from_json(whisper::ByteSource::open_file(folder / vocab_name));
    } else if (std::filesystem::exists(folder / "vocabulary.txt", ec)) {
        vocab_name = "vocabulary.txt";
        m.vocabulary = whisper::Vocabulary::from_text(whisper::ByteSource::open_file(folder / vocab_name));
    } else {
        throw WhisperError(fmt::format("{}: the vocabulary is missing (vocabulary.json or vocabulary.txt)",
                                       folder.string()));
    }
    m.vocabulary.resolve_special_tokens(vocab_name);

    m.weights = whisper::ModelWeights::load(file, compute);
    m.weights.layer_norm_eps = m.config.layer_norm_epsilon;
    const auto& dims = m.weights.dims;
    if (static_cast<std::size_t>(dims.n_vocab) != m.vocabulary.size())
        throw WhisperError(fmt::format("{} holds {} tokens but model.bin has {} embeddings", vocab_name,
                                       m.vocabulary.size(), dims.n_vocab));
    if (m.config.feature_size != dims.n_mels)
        throw WhisperError(fmt::format("preprocessor_config.json: feature_size {} disagrees with model.bin ({} mel bins)",
                                       m.config.feature_size, dims.n_mels));

    const auto& sp = m.vocabulary.special();
    if (m.multilingual()) {
        std::vector<int> ids = m.config.lang_ids;
        if (ids.empty())
            for (int id = sp.sot + 1; id < sp.translate; ++id) ids.push_back(id);
        for (int id : ids) {
            if (id < 0 || id >= dims.n_vocab) throw WhisperError(fmt::format("config.json: language id {} is outside the vocabulary", id));
            const std::string& t = m.vocabulary.token(id);
            if (t.size() < 5 || t.compare(0, 2, "<|") != 0 || t.compare(t.size() - 2, 2, "|>") != 0)
                throw WhisperError(fmt::format("config.json: lang_ids holds {}, which is not a language token", id));
            m.lang_ids.push_back(id);
            m.lang_codes.push_back(t.substr(2, t.size() - 4));
        }
        if (m.lang_ids.empty()) throw WhisperError(fmt::format("{}: no language tokens", vocab_name));
    }

    m.tokenizer = std::make_unique<whisper::Tokenizer>(m.vocabulary);
    {
        auto s = m.tokenizer->non_speech_tokens();
        for (int id : {sp.transcribe, sp.translate, sp.sot, sp.sot_prev, sp.sot_lm, sp.no_speech}) s.push_back(id);
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        m.suppress_tokens = std::move(s);
    }
    if (m.config.has_suppress_ids_begin) {
        m.suppress_begin = m.config.suppress_ids_begin;
    } else {
        m.suppress_begin = m.tokenizer->encode_piece(" ");
        m.suppress_begin.push_back(sp.eot);
    }

    m.features = std::make_unique<whisper::FeatureExtractor>(dims.n_mels);
    m.encoder = std::make_unique<whisper::WhisperEncoder>(m.weights);
    m.decoder = std::make_unique<whisper::WhisperDecoder>(m.weights);
    m.search = std::make_unique<whisper::BeamSearch>(*m.decoder, sp, dims.n_vocab);
    m.voice_filter = load_voice_filter(options.vad_model_path);
}

WhisperModel::~WhisperModel() = default;

bool WhisperModel::is_multilingual() const { return impl_->multilingual(); }
int WhisperModel::n_mels() const { return impl_->weights.dims.n_mels; }
std::string WhisperModel::compute_type() const {
    return impl_->weights.compute == whisper::ComputeType::INT8 ? "int8" : "float32";
}
std::string WhisperModel::voice_filter_name() const { return impl_->voice_filter->name(); }
std::vector<std::string> WhisperModel::supported_languages() const {
    return impl_->multilingual() ? impl_->lang_codes : std::vector<std::string>{"en"};
}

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

}  // namespace tellwise
