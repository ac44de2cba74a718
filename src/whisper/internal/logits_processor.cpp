/*
 * Masks one row of logits by the decoding rules and finds the number to subtract from it for
 * log-probabilities. prepare() masks a part and sums its text and timestamp tokens apart, total()
 * merges the sums of all parts and decides whether a timestamp is forced, and finish() carries
 * that decision out in each part. The parts must cover the vocabulary without overlap, or tokens
 * are counted twice or missed. Keeping each sum as a maximum and a scaled sum stops exponentials
 * of large logits from overflowing.
 */
#include "whisper/internal/logits_processor.h"

#include <algorithm>
#include <cmath>

#include "whisper/internal/kernels/cpu_kernels.h"

namespace tellwise::whisper {

namespace {

using Sums = LogitsProcessor::Sums;

// The sum over no tokens: its log is -infinity, and combining it with another sum leaves that one
// unchanged.
constexpr Sums NOTHING = {-std::numeric_limits<float>::infinity(), 0.0f};

Sums sums_of(const float* x, int from, int to) {
    if (from >= to) return NOTHING;
    const float top = cpu::max_value(x + from, to - from);
    return {top, cpu::sum_exp(x + from, to - from, top)};
}

Sums combine(const Sums& a, const Sums& b) {
    const float top = std::max(a.max, b.max);
    // Both sides are empty here; going on would compute -infinity minus -infinity, which is NaN.
    if (top == NOTHING.max) return NOTHING;
    return {top, a.sum * std::exp(a.max - top) + b.sum * std::exp(b.max - top)};
}

float log_of(const Sums& s) {
    return s.max + std::log(s.sum);
}

}  // namespace

LogitsProcessor::LogitsProcessor(const SpecialTokens& special, int n_vocab, Options options)
    : sp_(special), n_vocab_(n_vocab), opt_(std::move(options)) {}

int LogitsProcessor::time_begin() const {
    const int tb = sp_.timestamp_begin;
    return opt_.timestamps && tb > 0 && tb < n_vocab_ ? tb : n_vocab_;
}

bool LogitsProcessor::pair_complete(int step, const std::vector<int>& generated) const {
    if (step == 0 || generated.empty()) return false;
    const int tb = sp_.timestamp_begin;
    const int last = generated.back();
    // A lone timestamp stands in for its own predecessor, so the opening timestamp counts as a
    // complete pair and no second one may follow it directly.
    const int penultimate = generated.size() >= 2 ? generated[generated.size() - 2] : last;
    return last >= tb && penultimate >= tb;
}

void LogitsProcessor::mask(float* logits, int step, const std::vector<int>& generated, int from, int to) const {
    const int lo = std::max(from, 0), hi = std::min(to, n_vocab_);
    auto disable = [&](int id) {
        if (id >= lo && id < hi) logits[id] = DISABLED;
    };
    auto disable_range = [&](int a, int b) {  // [a, b)
        a = std::max(a, lo);
        b = std::min(b, hi);
        if (a < b) std::fill(logits + a, logits + b, DISABLED);
    };
    for (int id : opt_.suppress_tokens) disable(id);
    if (step == 0)
        for (int id : opt_.suppress_begin) disable(id);
    if (!opt_.timestamps) return;

    const int tb = sp_.timestamp_begin;
    disable(sp_.no_timestamps);
    if (step == 0) {
        disable_range(0, tb);
        // With an index of 50, tb to tb + 50 stay allowed.
        if (opt_.max_initial_timestamp_index >= 0) disable_range(tb + opt_.max_initial_timestamp_index + 1, n_vocab_);
    } else if (!generated.empty()) {
        const int last = generated.back();
        if (pair_complete(step, generated)) {
            disable_range(tb, n_vocab_);
        } else if (last >= tb) {
            disable_range(0, sp_.eot);
            // last itself stays allowed, so the two timestamps of a pair may be equal.
            disable_range(tb, last);
        } else {
            for (auto it = generated.rbegin(); it != generated.rend(); ++it)
                if (*it >= tb) {
                    // After text the next timestamp must be later than the latest one, hence the +
                    // 1.
                    disable_range(tb, *it + 1);
                    break;
                }
        }
    }
}

LogitsProcessor::PartSums LogitsProcessor::prepare(float* logits, int step, const std::vector<int>& generated, int from,
                                                   int to) const {
    mask(logits, step, generated, from, to);
    const int tb = time_begin();
    return {sums_of(logits, from, std::min(to, tb)), sums_of(logits, std::max(from, tb), to)};
}

LogitsProcessor::RowTotal LogitsProcessor::total(const PartSums* parts, int count, int step,
                                                 const std::vector<int>& generated) const {
    Sums text = NOTHING, time = NOTHING;
    for (int p = 0; p < count; ++p) {
        text = combine(text, parts[p].text);
        time = combine(time, parts[p].time);
    }
    const float log_sum = log_of(combine(text, time));
    // Force a timestamp when their total probability beats every text
    // token: compared as log-probabilities, both less the row's log-sum.
    if (time_begin() < n_vocab_ && !pair_complete(step, generated)) {
        const float time_log_sum = log_of(time);
        // Two timestamps at -1.5 each sum to about -0.81 and beat a text token at -1.0, though
        // neither does alone. The log-sum returned then covers the timestamps only, so their
        // probabilities add up to 1 once finish() has disabled the text.
        if (time_log_sum - log_sum > text.max - log_sum) return {time_log_sum, true};
    }
    return {log_sum, false};
}

void LogitsProcessor::finish(float* logits, const RowTotal& total, int from, int to) const {
    // The outer max leaves the range empty for a part that starts past the first timestamp.
    if (total.timestamps_only) std::fill(logits + from, logits + std::max(from, std::min(to, time_begin())), DISABLED);
}

void LogitsProcessor::apply(float* logits, int step, const std::vector<int>& generated, float* log_probs) const {
    const PartSums sums = prepare(logits, step, generated, 0, n_vocab_);
    const RowTotal row = total(&sums, 1, step, generated);
    finish(logits, row, 0, n_vocab_);
    cpu::subtract(logits, n_vocab_, row.log_sum, log_probs);
}

}  // namespace tellwise::whisper
