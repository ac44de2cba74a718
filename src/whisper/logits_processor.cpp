/*
 * Masks the logits of one hypothesis in place, then normalises them into log-probabilities.
 * Suppression lists come first, then the timestamp rules that depend on the tokens so far. The
 * last rule compares probabilities, so it needs a finished softmax and may cause a second one.
 */
#include "whisper/logits_processor.h"

#include <algorithm>

#include "whisper/kernels/cpu_kernels.h"

namespace tellwise::whisper {

LogitsProcessor::LogitsProcessor(const SpecialTokens& special, int n_vocab, Options options)
    : sp_(special), n_vocab_(n_vocab), opt_(std::move(options)) {}

void LogitsProcessor::apply(float* logits, int step, const std::vector<int>& generated, float* log_probs) const {
    auto disable = [&](int id) {
        if (id >= 0 && id < n_vocab_) logits[id] = DISABLED;
    };
    auto disable_range = [&](int from, int to) {  // [from, to)
        for (int i = std::max(from, 0); i < std::min(to, n_vocab_); ++i) logits[i] = DISABLED;
    };
    for (int id : opt_.suppress_tokens) disable(id);
    if (step == 0)
        for (int id : opt_.suppress_begin) disable(id);
    if (!opt_.timestamps) {
        cpu::log_softmax(logits, n_vocab_, log_probs);
        return;
    }

    const int tb = sp_.timestamp_begin;
    disable(sp_.no_timestamps);
    bool pair_complete = false;
    if (step == 0) {
        disable_range(0, tb);
        // With index 50 the tokens tb to tb + 50 stay open; a negative index lifts the limit.
        if (opt_.max_initial_timestamp_index >= 0) disable_range(tb + opt_.max_initial_timestamp_index + 1, n_vocab_);
    } else if (!generated.empty()) {
        const int last = generated.back();
        const bool last_ts = last >= tb;
        // A lone first timestamp counts as its own predecessor, so text has to follow it.
        const bool penultimate_ts = (generated.size() >= 2 ? generated[generated.size() - 2] : last) >= tb;
        if (last_ts && penultimate_ts) {
            disable_range(tb, n_vocab_);
            pair_complete = true;
        } else if (last_ts) {
            // A timestamp straight after text leaves eot or a second timestamp, which may equal
            // the first.
            disable_range(0, sp_.eot);
            disable_range(tb, last);
        } else {
            for (auto it = generated.rbegin(); it != generated.rend(); ++it)
                if (*it >= tb) {
                    // After text the next timestamp must be strictly later than the latest one.
                    disable_range(tb, *it + 1);
                    break;
                }
        }
    }
    cpu::log_softmax(logits, n_vocab_, log_probs);
    if (pair_complete) return;

    // Force a timestamp when their total probability beats every text token.
    if (tb >= n_vocab_ || tb <= 0) return;
    const float ts_lse = cpu::log_sum_exp(log_probs + tb, n_vocab_ - tb);
    const float text_max = cpu::max_value(log_probs, tb);
    if (ts_lse > text_max) {
        disable_range(0, tb);
        // Normalised again so that log_probs matches the newly masked logits.
        cpu::log_softmax(logits, n_vocab_, log_probs);
    }
}

}  // namespace tellwise::whisper
