/*
 * Builds a ready model from its sources and encodes single audio windows with it. load_model()
 * settles the thread count, reads weights, config and vocabulary from either of two formats,
 * checks that they agree, and then derives the token lists and creates the encoder, decoder and
 * search. encode_window() cuts a stretch of frames out of a longer feature matrix, pads it to the
 * encoder's fixed length and runs the encoder in the shared compute context.
 */
#include "whisper/internal/whisper_model_impl.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <omp.h>

#include "whisper/internal/model_file.h"
#include "whisper/internal/transformers_model.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

ComputeType parse_compute_type(const std::string& name, const ModelFile& file) {
    if (name == "float32") return ComputeType::FLOAT32;
    if (name == "int8" || name == "int8_float32") return ComputeType::INT8;
    if (name == "default" || name == "auto") {
        // One encoder weight stands for the whole file: if it is stored as int8 the model computes
        // in int8, and if it is absent or of another type, in float32.
        const auto* e = file.find("encoder/layer_0/self_attention/linear_0/weight");
        return e && e->dtype == DType::INT8 ? ComputeType::INT8 : ComputeType::FLOAT32;
    }
    throw WhisperError(fmt::format(
        "Unsupported compute type \"{}\": this runtime computes in \"int8\" or \"float32\"", name));
}

}  // namespace

void WhisperModelImpl::use_threads() const {
    // oneDNN lays a product's work out for the team size it is told and
    // computes wrong sums when a smaller team turns up, which a dynamic team
    // (OMP_DYNAMIC) may do.
    omp_set_dynamic(0);
    omp_set_num_threads(threads);
}

void WhisperModelImpl::encode_window(const std::vector<float>& feats, int total, int from, int frames,
                                     std::vector<float>& out) {
    const int M = weights.dims.n_mels, N = WhisperEncoder::N_FRAMES;
    std::vector<float> window(static_cast<std::size_t>(M) * N, 0.0f);
    // With total = 3500, from = 3000 and frames = 3000, n is 500 and the other 2500 frames stay
    // zero. The clamp also keeps a request for more than N frames inside the window.
    const int n = std::clamp(std::min(frames, total - from), 0, N);
    // The source rows are total frames long and the window's rows N, so each mel bin is copied on
    // its own.
    for (int m = 0; m < M; ++m)
        std::copy_n(feats.begin() + static_cast<std::ptrdiff_t>(m) * total + from, n,
                    window.begin() + static_cast<std::ptrdiff_t>(m) * N);
    out.resize(static_cast<std::size_t>(weights.dims.n_audio_ctx) * weights.dims.d_model);
    encoder->encode(ctx, window.data(), out.data());
}

// Expects a fresh m: lang_ids and lang_codes are appended to, and a throw midway leaves m partly
// filled.
void load_model(WhisperModelImpl& m, const ModelSources& src, const WhisperModelOptions& options) {
    if (options.device != "cpu" && options.device != "auto")
        throw WhisperError(fmt::format("Unsupported device \"{}\": this runtime runs on \"cpu\" only", options.device));
    if (options.threads < 0) throw WhisperError(fmt::format("threads must be 0 or more, not {}", options.threads));
    // The cores this process may run on (taskset, a container's cpuset),
    // not every core of the machine: more threads than that only queue up.
    m.threads = options.threads > 0 ? options.threads : std::max(1, omp_get_num_procs());
    // Nor more than OpenMP will run (OMP_THREAD_LIMIT): asked for more, the
    // team comes smaller than the products were laid out for.
    m.threads = std::min(m.threads, std::max(1, omp_get_thread_limit()));
    m.folder = src.folder;
    // OpenMP keeps these settings for the calling thread, so they hold for the rest of the load,
    // but another thread that runs the model must call use_threads() itself.
    m.use_threads();
    std::optional<ModelFile> file;
    std::string vocab_name;
    ComputeType compute = ComputeType::FLOAT32;
    if (src.format == ModelSources::Format::TRANSFORMERS) {
        TransformersModel t = read_transformers_model(src);
        file.emplace(std::move(t.weights));
        m.config = std::move(t.config);
        m.vocabulary = std::move(t.vocabulary);
        vocab_name = t.vocabulary_file;
        compute = parse_compute_type(options.compute_type, *file);
    } else {
        if (!src.model_bin) throw WhisperError(fmt::format("{}: model.bin is missing", src.folder));
        file.emplace(*src.model_bin);
        compute = parse_compute_type(options.compute_type, *file);
        if (src.config) m.config.read_config(*src.config);
        if (src.preprocessor_config) m.config.read_preprocessor_config(*src.preprocessor_config);
        if (src.vocabulary_json) {
            vocab_name = "vocabulary.json";
            m.vocabulary = Vocabulary::from_json(*src.vocabulary_json);
        } else if (src.vocabulary_txt) {
            vocab_name = "vocabulary.txt";
            m.vocabulary = Vocabulary::from_text(*src.vocabulary_txt);
        } else {
            throw WhisperError(
                fmt::format("{}: the vocabulary is missing (vocabulary.json or vocabulary.txt)", src.folder));
        }
        m.vocabulary.resolve_special_tokens(vocab_name);
    }
    m.weights = ModelWeights::load(*file, compute);
    // Must follow the line above, which replaces the whole struct; the encoder and decoder read
    // the epsilon from the weights, not from the config.
    m.weights.layer_norm_eps = m.config.layer_norm_epsilon;
    const auto& dims = m.weights.dims;
    // A token id indexes both the vocabulary and the embeddings, so differing sizes mean that the
    // two files do not belong together.
    if (static_cast<std::size_t>(dims.n_vocab) != m.vocabulary.size())
        throw WhisperError(fmt::format("{} holds {} tokens but {} has {} embeddings", vocab_name,
                                       m.vocabulary.size(), file->file_name(), dims.n_vocab));
    if (m.config.feature_size != dims.n_mels)
        throw WhisperError(fmt::format("preprocessor_config.json: feature_size {} disagrees with {} ({} mel bins)",
                                       m.config.feature_size, file->file_name(), dims.n_mels));

    const auto& sp = m.vocabulary.special();
    if (m.multilingual()) {
        std::vector<int> ids = m.config.lang_ids;
        // Without a list in the config, the ids strictly between sot and translate are taken:
        // 50258 and 50358 would give 50259 to 50357, 99 languages. The token check below covers
        // this range too.
        if (ids.empty())
            for (int id = sp.sot + 1; id < sp.translate; ++id) ids.push_back(id);
        for (int id : ids) {
            if (id < 0 || id >= dims.n_vocab) throw WhisperError(fmt::format("config.json: language id {} is outside the vocabulary", id));
            const std::string& t = m.vocabulary.token(id);
            // Five characters are the least that leave a code between the marks. From "<|en|>",
            // six long, the substr below takes two characters at offset 2: "en".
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
        // The task and control tokens join the non-speech ones so that they cannot turn up as
        // text; sorting first lets unique() drop ids that are in both.
        for (int id : {sp.transcribe, sp.translate, sp.sot, sp.sot_prev, sp.sot_lm, sp.no_speech}) s.push_back(id);
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        m.suppress_tokens = std::move(s);
    }
    if (m.config.has_suppress_ids_begin) {
        m.suppress_begin = m.config.suppress_ids_begin;
    } else {
        // The fallback bars a blank and the end token at the beginning, so that a transcript does
        // not open with a bare space or end before any text.
        m.suppress_begin = m.tokenizer->encode_piece(" ");
        m.suppress_begin.push_back(sp.eot);
    }

    m.features = std::make_unique<FeatureExtractor>(dims.n_mels);
    // The encoder and decoder keep references to m.weights, and the search is built on *m.decoder,
    // so this order matters and m must stay at its address from here on.
    m.encoder = std::make_unique<WhisperEncoder>(m.weights);
    m.decoder = std::make_unique<WhisperDecoder>(m.weights);
    m.search = std::make_unique<BeamSearch>(*m.decoder, sp, dims.n_vocab);
}

}  // namespace tellwise::whisper
