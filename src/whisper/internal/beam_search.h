#pragma once
// Decoding of one window: the prompt pass (which also gives the no-speech
// probability), then greedy search (beam 1) or beam search with the
// reference's semantics (2 x beam candidates per step, finished hypotheses
// collected until `beam` of them exist, scores normalised by length).
#include <vector>

#include "whisper/internal/compute_context.h"
#include "whisper/internal/logits_processor.h"
#include "whisper/internal/whisper_decoder.h"

namespace tellwise::whisper {

struct SearchOptions {
    int beam_size = 5;
    int max_length = 224;  // generated tokens at most
    float length_penalty = 1.0f;
    float patience = 1.0f;
};

struct SearchResult {
    std::vector<int> tokens;  // generated, timestamps included, no eot
    double score = 0.0;       // cumulative log-prob (eot included) / tokens.size()
    float no_speech_prob = 0.0f;
};

// One possible next token: cumulative log-prob, hypothesis, token.
struct SearchCandidate {
    float score;
    int beam;
    int token;
};

class BeamSearch {
public:
    BeamSearch(WhisperDecoder& decoder, const SpecialTokens& special, int n_vocab)
        : decoder_(decoder), sp_(special), n_vocab_(n_vocab) {}

    // `prompt` starts with <|startoftranscript|>; its last token starts the
    // search. `encoder_out` is [1500, d].
    SearchResult run(ComputeContext& ctx, const float* encoder_out, const std::vector<int>& prompt,
                     const LogitsProcessor& processor, const SearchOptions& options);

    // Only the prompt pass: logits [n_vocab] of the token after `prompt`.
    void prompt_logits(ComputeContext& ctx, const float* encoder_out, const std::vector<int>& prompt,
                       std::vector<float>& logits);

private:
    WhisperDecoder& decoder_;
    SpecialTokens sp_;
    int n_vocab_;
    DecoderState state_;
    std::vector<float> hidden_, logits_;
    // Per hypothesis and thread, and per thread (a cache line each, as
    // every thread writes its own); reused from step to step.
    struct alignas(64) ThreadBest {
        std::vector<SearchCandidate> candidates;
    };
    std::vector<LogitsProcessor::PartSums> part_sums_;
    std::vector<ThreadBest> thread_best_;
};

}  // namespace tellwise::whisper
