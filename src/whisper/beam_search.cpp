/*
 * Decodes one window of encoder output into tokens by running the decoder step by step and keeping
 * the best-scoring continuations. run() first feeds all of the prompt but its last token, then one
 * token per live hypothesis and step; the processor turns each logits row into log-probabilities,
 * each row gives its best candidates, and the merged list decides which hypotheses finish or live
 * on. run() and prompt_logits() both restart the same state_ and overwrite hidden_, so calls on
 * one object must not overlap.
 */
#include "whisper/beam_search.h"

#include <algorithm>
#include <cmath>

#include "whisper/kernels/cpu_kernels.h"
#include "whisper/kernels/parallel.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

using Candidate = SearchCandidate;

// Best first; equal scores in the order of beam, then token.
bool better(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.beam != b.beam ? a.beam < b.beam : a.token < b.token;
}

// The `k` best candidates of one row (hypothesis `beam`) into `best`, in no
// particular order; the score of token t is row[t] + base.
void row_top_k(const float* row, float base, int beam, int n, int k, std::vector<Candidate>& best) {
    best.clear();
    // One more than k, because consider() pushes before it pops.
    best.reserve(static_cast<std::size_t>(k) + 1);
    auto worse = [](const Candidate& a, const Candidate& b) { return better(a, b); };  // heap: worst on top
    auto consider = [&](int t) {
        const float score = row[t] + base;
        // Dropping a tie is right here: tokens come in ascending order, so a later token of equal
        // score ranks lower under better() as well.
        if (static_cast<int>(best.size()) == k && score <= best.front().score) return;
        best.push_back({score, beam, t});
        std::push_heap(best.begin(), best.end(), worse);
        if (static_cast<int>(best.size()) > k) {
            std::pop_heap(best.begin(), best.end(), worse);
            best.pop_back();
        }
    };
    int t = 0;
    for (; t < n && static_cast<int>(best.size()) < k; ++t) consider(t);
    // Once the heap is full almost no token beats its worst entry: the
    // vector search jumps to the next one that does, by the same float sum
    // and comparison as consider().
    while ((t = cpu::first_above(row, t, n, base, best.front().score)) < n) consider(t++);
}

// The `k` best over all rows, best first: each row's k best hold them all.
std::vector<Candidate> merge_top_k(const std::vector<std::vector<Candidate>>& rows, int beams, int k) {
    std::vector<Candidate> all;
    for (int b = 0; b < beams; ++b) all.insert(all.end(), rows[b].begin(), rows[b].end());
    std::sort(all.begin(), all.end(), better);
    if (static_cast<int>(all.size()) > k) all.resize(static_cast<std::size_t>(k));
    return all;
}

// Subtracting the maximum first makes the largest term exp(0) = 1, so large logits cannot
// overflow. Logits 1000 and 999 give terms 1 and 0.368, hence 0.731 for the first. Needs n of at
// least 1.
double softmax_prob(const float* logits, int n, int id) {
    float mx = logits[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, logits[i]);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i]) - mx);
    return std::exp(static_cast<double>(logits[id]) - mx) / sum;
}

}  // namespace

// Runs the whole prompt in one pass; hidden_ then holds one vector of d floats per position, and
// only the last is turned into logits. The prompt must not be empty, as its size is the divisor.
void BeamSearch::prompt_logits(ComputeContext& ctx, const float* encoder_out, const std::vector<int>& prompt,
                               std::vector<float>& logits) {
    decoder_.start(ctx, state_, encoder_out, 1, static_cast<int>(prompt.size()));
    decoder_.forward(ctx, state_, prompt.data(), static_cast<int>(prompt.size()), hidden_);
    logits.resize(static_cast<std::size_t>(n_vocab_));
    const int d = static_cast<int>(hidden_.size() / prompt.size());
    decoder_.logits(ctx, hidden_.data() + (prompt.size() - 1) * d, 1, logits.data());
}

SearchResult BeamSearch::run(ComputeContext& ctx, const float* encoder_out, const std::vector<int>& prompt,
                             const LogitsProcessor& processor, const SearchOptions& options) {
    if (prompt.empty()) throw WhisperError("empty prompt");
    const int beam = std::max(1, options.beam_size);
    const int V = n_vocab_;
    const int n_prefix = static_cast<int>(prompt.size()) - 1;
    // With 4 prompt tokens and max_length 224 this asks for 3 + 224 + 1 = 228 positions. If the
    // state's capacity came out at 100, the search would be cut to 97 steps.
    decoder_.start(ctx, state_, encoder_out, 1, n_prefix + options.max_length + 1);
    const int max_length = std::min(options.max_length, state_.capacity - n_prefix);

    SearchResult result;
    bool no_speech_pending = true;
    // Equals prompt.size() when the token is absent. Then, or when it is the prompt's last token,
    // the no-speech probability comes from the first search step instead.
    const auto sot_at = std::find(prompt.begin(), prompt.end(), sp_.sot) - prompt.begin();
    // The last prompt token is held back because step 0 feeds it as the input of the only
    // hypothesis.
    if (n_prefix > 0) {
        decoder_.forward(ctx, state_, prompt.data(), n_prefix, hidden_);
        if (sot_at < n_prefix) {
            const int d = static_cast<int>(hidden_.size()) / n_prefix;
            logits_.resize(static_cast<std::size_t>(V));
            decoder_.logits(ctx, hidden_.data() + static_cast<std::size_t>(sot_at) * d, 1, logits_.data());
            result.no_speech_prob = static_cast<float>(softmax_prob(logits_.data(), V, sp_.no_speech));
            no_speech_pending = false;
        }
    }

    struct Hypothesis {
        std::vector<int> tokens;
        double score = 0.0;  // cumulative log-prob
    };
    std::vector<Hypothesis> live(1);
    std::vector<Hypothesis> finished;
    // Beam 5 with patience 1.5 gives 7.5, rounded to 8 finished hypotheses.
    const int max_finished = std::max(1, static_cast<int>(std::lround(beam * options.patience)));

    std::vector<int> inputs;
    for (int step = 0; step < max_length; ++step) {
        const int B = static_cast<int>(live.size());
        inputs.clear();
        for (const auto& h : live) inputs.push_back(h.tokens.empty() ? prompt.back() : h.tokens.back());
        decoder_.forward(ctx, state_, inputs.data(), 1, hidden_);
        logits_.resize(static_cast<std::size_t>(B) * V);
        decoder_.logits(ctx, hidden_.data(), B, logits_.data());
        // Must come before the processor runs, so that the probability is taken from the raw
        // logits.
        if (no_speech_pending) {
            result.no_speech_prob = static_cast<float>(softmax_prob(logits_.data(), V, sp_.no_speech));
            no_speech_pending = false;
        }
        logprobs_.resize(logits_.size());
        row_best_.resize(static_cast<std::size_t>(B));
        // Each hypothesis can offer eot once, so at most `beam` of the 2 x beam candidates end.
        // With beam 5, at least 5 of 10 can still go on, given a large enough vocabulary.
        const int wanted = beam == 1 ? 1 : 2 * beam;
        // Each row is searched right after its log-probabilities are made,
        // while they are still in this core's cache.
        parallel_for(B, B > 1, [&](int b) {
            float* row = logits_.data() + static_cast<std::size_t>(b) * V;
            float* lp = logprobs_.data() + static_cast<std::size_t>(b) * V;
            processor.apply(row, step, live[b].tokens, lp);
            // The hypothesis' score is the base, so candidates of different rows compare by their
            // cumulative scores.
            row_top_k(lp, static_cast<float>(live[b].score), b, V, wanted, row_best_[b]);
        });
        const auto cand = merge_top_k(row_best_, B, wanted);
        const bool last_step = step == max_length - 1;

        // Greedy search keeps its one hypothesis in row 0, so no reordering is needed. The score
        // of eot is counted, but the token itself is not stored.
        if (beam == 1) {
            const auto best = cand.front();
            Hypothesis& h = live[0];
            h.score = best.score;
            if (best.token == sp_.eot || last_step) {
                if (best.token != sp_.eot) h.tokens.push_back(best.token);
                finished.push_back(h);
                break;
            }
            h.tokens.push_back(best.token);
            continue;
        }

        std::vector<Hypothesis> next;
        std::vector<int> parents;
        for (int k = 0; k < static_cast<int>(cand.size()); ++k) {
            const auto& c = cand[k];
            if (c.token == sp_.eot || last_step) {
                // An ending counts only among the first `beam` ranks. With beam 2 and the ranking
                // eot, A, eot, B, the first eot finishes, A and B live on, and the second eot is
                // dropped.
                if (k < beam) {
                    Hypothesis h{live[c.beam].tokens, c.score};
                    if (c.token != sp_.eot) h.tokens.push_back(c.token);
                    finished.push_back(std::move(h));
                }
            } else if (static_cast<int>(next.size()) < beam) {
                Hypothesis h{live[c.beam].tokens, c.score};
                h.tokens.push_back(c.token);
                next.push_back(std::move(h));
                parents.push_back(c.beam);
            }
        }
        // Hypotheses still live are given up here; one step may finish several, so the limit can
        // be exceeded.
        if (last_step || static_cast<int>(finished.size()) >= max_finished) break;
        // parents[i] is the old row that next[i] extends. The decoder state must follow that order
        // before the next forward(), where row i belongs to live[i].
        decoder_.reorder(state_, parents);
        live = std::move(next);
    }
    if (finished.empty()) finished = live;  // max_length of 0

    // Without the division, longer texts would lose merely by summing more negative terms: -6 over
    // 4 tokens gives -1.5 and beats -5 over 2 tokens, -2.5, at penalty 1. The floor of 1 keeps an
    // empty hypothesis from dividing by zero.
    auto normalised = [&](const Hypothesis& h) {
        const double len = static_cast<double>(std::max<std::size_t>(h.tokens.size(), 1));
        return h.score / std::pow(len, options.length_penalty);
    };
    // On equal scores the hypothesis that finished first wins.
    const auto best = std::max_element(finished.begin(), finished.end(), [&](const Hypothesis& a, const Hypothesis& b) {
        return normalised(a) < normalised(b);
    });
    result.tokens = best->tokens;
    result.score = normalised(*best);
    return result;
}

}  // namespace tellwise::whisper
