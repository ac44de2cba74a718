#pragma once
// What may come next: suppressed tokens, the blank/eot ban at the first
// step, and Whisper's timestamp rules (a first timestamp within 1 s,
// timestamps in pairs and increasing, a timestamp forced when all of them
// together are likelier than any text token).
#include <limits>
#include <vector>

#include "whisper/internal/vocabulary.h"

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

    // apply() cut for threads that share the rows of a step: each takes a
    // part [from, to) of the vocabulary of every row (the part it computed
    // in the logits product, so still in its cache), and the parts of a row
    // meet once, between prepare() and finish():
    //
    //   sums[p] = prepare(logits, step, generated, from_p, to_p);  // each part
    //   const RowTotal t = total(sums, parts, step, generated);    // any thread
    //   finish(logits, t, from_p, to_p);                           // each part
    //
    // after which logits[i] - t.log_sum are the log-probabilities (the beam
    // search reads them so, without writing them out).
    //
    // The text and the timestamp tokens of a part are summed apart, so the
    // timestamp rule's comparison needs no second meeting.
    struct Sums {
        float max;
        float sum;  // of e^(x - max)
    };
    struct PartSums {
        Sums text;
        Sums time;
    };
    struct RowTotal {
        float log_sum;         // subtracted from every logit
        bool timestamps_only;  // the timestamp rule disabled the text tokens
    };
    PartSums prepare(float* logits, int step, const std::vector<int>& generated, int from, int to) const;
    RowTotal total(const PartSums* parts, int count, int step, const std::vector<int>& generated) const;
    void finish(float* logits, const RowTotal& total, int from, int to) const;

private:
    // The first timestamp token, or n_vocab when the timestamp rule is off.
    int time_begin() const;
    // The last two tokens were timestamps (the forcing rule then rests).
    bool pair_complete(int step, const std::vector<int>& generated) const;
    // Disables what the rules disable inside [from, to).
    void mask(float* logits, int step, const std::vector<int>& generated, int from, int to) const;

    SpecialTokens sp_;
    int n_vocab_;
    Options opt_;
};

}  // namespace tellwise::whisper
