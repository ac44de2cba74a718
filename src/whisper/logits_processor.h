#pragma once
// What may come next: suppressed tokens, the blank/eot ban at the first
// step, and Whisper's timestamp rules (a first timestamp within 1 s,
// timestamps in pairs and increasing, a timestamp forced when all of them
// together are likelier than any text token).
#include <limits>
#include <vector>

#include "whisper/vocabulary.h"

namespace tellwise::whisper {

class LogitsProcessor {
public:
    // Disabled tokens get this value, not -infinity, as in the reference.
    static constexpr float DISABLED = std::numeric_limits<float>::lowest();

    struct Options {
        std::vector<int> suppress_tokens;  // every step
        std::vector<int> suppress_begin;   // first step only
        bool timestamps = true;
        int max_initial_timestamp_index = 50;
    };

    LogitsProcessor(const SpecialTokens& special, int n_vocab, Options options);

    // Applies every rule to the raw logits of one hypothesis in place and
    // writes the log-probabilities of the result to `log_probs`. `step` is
    // the index of the token being chosen (0 = first after the prompt) and
    // `generated` the tokens chosen so far.
    void apply(float* logits, int step, const std::vector<int>& generated, float* log_probs) const;

private:
    SpecialTokens sp_;
    int n_vocab_;
    Options opt_;
};

}  // namespace tellwise::whisper
