#pragma once
// Internals shared by WhisperModel and Transcription.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "whisper/internal/beam_search.h"
#include "whisper/internal/byte_source.h"
#include "whisper/internal/compute_context.h"
#include "whisper/internal/feature_extractor.h"
#include "whisper/internal/model_config.h"
#include "whisper/internal/model_sources.h"
#include "whisper/internal/model_weights.h"
#include "whisper/internal/tokenizer.h"
#include "whisper/internal/vocabulary.h"
#include "whisper/internal/voice_filter.h"
#include "whisper/internal/whisper_decoder.h"
#include "whisper/internal/whisper_encoder.h"
#include "whisper/whisper_types.h"

namespace tellwise::whisper {

struct WhisperModelImpl;
// Reads and checks everything; throws WhisperError naming file and culprit.
void load_model(WhisperModelImpl& model, const ModelSources& sources, const WhisperModelOptions& options);

struct WhisperModelImpl {
    ModelWeights weights;
    ModelConfig config;
    Vocabulary vocabulary;
    std::unique_ptr<Tokenizer> tokenizer;
    std::vector<int> lang_ids;
    std::vector<std::string> lang_codes;  // parallel to lang_ids
    std::vector<int> suppress_tokens;
    std::vector<int> suppress_begin;
    int threads = 1;
    std::filesystem::path folder;

    ComputeContext ctx;
    std::unique_ptr<FeatureExtractor> features;
    std::unique_ptr<WhisperEncoder> encoder;
    std::unique_ptr<WhisperDecoder> decoder;
    std::unique_ptr<BeamSearch> search;
    std::shared_ptr<const VoiceFilter> voice_filter;

    bool multilingual() const { return vocabulary.is_multilingual(); }
    // Sets the thread count of the calling thread's parallel regions.
    void use_threads() const;
    // The encoder output of features[:, from : from + frames], zero-padded
    // to 3000 frames; `features` is [n_mels, total].
    void encode_window(const std::vector<float>& features, int total, int from, int frames, std::vector<float>& out);
};

}  // namespace tellwise::whisper
