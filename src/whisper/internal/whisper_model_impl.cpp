#include "whisper/internal/whisper_model_impl.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <omp.h>

#include "whisper/internal/model_file.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

ComputeType parse_compute_type(const std::string& name, const ModelFile& file) {
    if (name == "float32") return ComputeType::FLOAT32;
    if (name == "int8" || name == "int8_float32") return ComputeType::INT8;
    if (name == "default" || name == "auto") {
        const auto* e = file.find("encoder/layer_0/self_attention/linear_0/weight");
        return e && e->dtype == DType::INT8 ? ComputeType::INT8 : ComputeType::FLOAT32;
    }
    throw WhisperError(fmt::format(
        "Unsupported compute type \"{}\": this runtime computes in \"int8\" or \"float32\"", name));
}

}  // namespace

void WhisperModelImpl::use_threads() const { omp_set_num_threads(threads); }

void WhisperModelImpl::encode_window(const std::vector<float>& feats, int total, int from, int frames,
                                     std::vector<float>& out) {
    const int M = weights.dims.n_mels, N = WhisperEncoder::N_FRAMES;
    std::vector<float> window(static_cast<std::size_t>(M) * N, 0.0f);
    const int n = std::clamp(std::min(frames, total - from), 0, N);
    for (int m = 0; m < M; ++m)
        std::copy_n(feats.begin() + static_cast<std::ptrdiff_t>(m) * total + from, n,
                    window.begin() + static_cast<std::ptrdiff_t>(m) * N);
    out.resize(static_cast<std::size_t>(weights.dims.n_audio_ctx) * weights.dims.d_model);
    encoder->encode(ctx, window.data(), out.data());
}

ModelSources ModelSources::from_folder(const std::filesystem::path& folder) {
    ModelSources s;
    s.folder = folder.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw WhisperError(fmt::format("{}: model folder not found", folder.string()));
    if (!std::filesystem::exists(folder / "model.bin", ec))
        throw WhisperError(fmt::format("{}: model.bin is missing", folder.string()));
    s.model_bin = ByteSource::open_file(folder / "model.bin");
    auto optional = [&](const char* name, std::optional<ByteSource>& out) {
        if (std::filesystem::exists(folder / name, ec)) out = ByteSource::open_file(folder / name);
    };
    optional("config.json", s.config);
    optional("preprocessor_config.json", s.preprocessor_config);
    optional("vocabulary.json", s.vocabulary_json);
    if (!s.vocabulary_json) optional("vocabulary.txt", s.vocabulary_txt);
    return s;
}

void load_model(WhisperModelImpl& m, const ModelSources& src, const WhisperModelOptions& options) {
    if (options.device != "cpu" && options.device != "auto")
        throw WhisperError(fmt::format("Unsupported device \"{}\": this runtime runs on \"cpu\" only", options.device));
    if (options.threads < 0) throw WhisperError(fmt::format("threads must be 0 or more, not {}", options.threads));
    m.threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m.folder = src.folder;
    m.use_threads();
    if (!src.model_bin) throw WhisperError(fmt::format("{}: model.bin is missing", src.folder));

    ModelFile file(*src.model_bin);
    const auto compute = parse_compute_type(options.compute_type, file);
    if (src.config) m.config.read_config(*src.config);
    if (src.preprocessor_config) m.config.read_preprocessor_config(*src.preprocessor_config);

    std::string vocab_name;
    if (src.vocabulary_json) {
        vocab_name = "vocabulary.json";
        m.vocabulary = Vocabulary::from_json(*src.vocabulary_json);
    } else if (src.vocabulary_txt) {
        vocab_name = "vocabulary.txt";
        m.vocabulary = Vocabulary::from_text(*src.vocabulary_txt);
    } else {
        throw WhisperError(fmt::format("{}: the vocabulary is missing (vocabulary.json or vocabulary.txt)", src.folder));
    }
    m.vocabulary.resolve_special_tokens(vocab_name);

    m.weights = ModelWeights::load(file, compute);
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

    m.tokenizer = std::make_unique<Tokenizer>(m.vocabulary);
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

    m.features = std::make_unique<FeatureExtractor>(dims.n_mels);
    m.encoder = std::make_unique<WhisperEncoder>(m.weights);
    m.decoder = std::make_unique<WhisperDecoder>(m.weights);
    m.search = std::make_unique<BeamSearch>(*m.decoder, sp, dims.n_vocab);
}

}  // namespace tellwise::whisper
