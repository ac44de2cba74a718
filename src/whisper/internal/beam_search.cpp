#include "whisper/internal/beam_search.h"

#include <algorithm>
#include <cmath>

#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/packed_weights.h"
#include "whisper/internal/kernels/parallel.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

using Candidate = SearchCandidate;

// Best first; equal scores in the order of beam, then token.
bool better(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.beam != b.beam ? a.beam < b.beam : a.token < b.token;
}

// Adds the tokens t of row[from, to) (hypothesis `beam`) to `best`, the k
// best candidates so far in no particular order; the score of token t is
// (row[t] - shift) + base, the log-probability plus the hypothesis' score.
// The parts come in the order of their hypotheses and tokens, so that a
// score equal to the worst kept one belongs to a worse candidate.
void add_top_k(const float* row, int from, int to, float shift, float base, int beam, int k,
               std::vector<Candidate>& best) {
    auto worse = [](const Candidate& a, const Candidate& b) { return better(a, b); };  // heap: worst on top
    auto consider = [&](int t) {
        const float score = (row[t] - shift) + base;
        if (static_cast<int>(best.size()) == k && score <= best.front().score) return;
        best.push_back({score, beam, t});
        std::push_heap(best.begin(), best.end(), worse);
        if (static_cast<int>(best.size()) > k) {
            std::pop_heap(best.begin(), best.end(), worse);
            best.pop_back();
        }
    };
    int t = from;
    for (; t < to && static_cast<int>(best.size()) < k; ++t) consider(t);
    if (t == to) return;
    // Once the heap is full almost no token beats its worst entry: the
    // vector search jumps to the next one that does, by the same float sums
    // and comparison as consider().
    while ((t = cpu::first_above(row, t, to, shift, base, best.front().score)) < to) consider(t++);
}

// The `k` best of all threads' candidates, best first: each thread's k best
// hold them all.
template <class Threads>
std::vector<Candidate> merge_top_k(const Threads& threads, int k) {
    std::vector<Candidate> all;
    for (const auto& t : threads) all.insert(all.end(), t.candidates.begin(), t.candidates.end());
    std::sort(all.begin(), all.end(), better);
    if (static_cast<int>(all.size()) > k) all.resize(static_cast<std::size_t>(k));
    return all;
}

// Thread t's part of a vocabulary row: the panels that the static schedule
// of the logits product gave it, so the logits are still in its cache.
std::pair<int, int> vocab_part(int t, int threads, int n) {
    constexpr int P = PackedS8::PANEL;
    const int panels = (n + P - 1) / P, share = panels / threads, extra = panels % threads;
    const int first = t * share + std::min(t, extra);
    const int last = first + share + (t < extra ? 1 : 0);
    return {std::min(first * P, n), std::min(last * P, n)};
}

double softmax_prob(const float* logits, int n, int id) {
    float mx = logits[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, logits[i]);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i]) - mx);
    return std::exp(static_cast<double>(logits[id]) - mx) / sum;
}

}  // namespace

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
    decoder_.start(ctx, state_, encoder_out, 1, n_prefix + options.max_length + 1);
    const int max_length = std::min(options.max_length, state_.capacity - n_prefix);

    SearchResult result;
    bool no_speech_pending = true;
    const auto sot_at = std::find(prompt.begin(), prompt.end(), sp_.sot) - prompt.begin();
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
    const int max_finished = std::max(1, static_cast<int>(std::lround(beam * options.patience)));

    std::vector<int> inputs;
    auto row = [&](int b) { return logits_.data() + static_cast<std::size_t>(b) * V; };
    for (int step = 0; step < max_length; ++step) {
        const int B = static_cast<int>(live.size());
        inputs.clear();
        for (const auto& h : live) inputs.push_back(h.tokens.empty() ? prompt.back() : h.tokens.back());
        decoder_.forward(ctx, state_, inputs.data(), 1, hidden_);
        logits_.resize(static_cast<std::size_t>(B) * V);
        decoder_.logits(ctx, hidden_.data(), B, logits_.data());
        if (no_speech_pending) {
            result.no_speech_prob = static_cast<float>(softmax_prob(logits_.data(), V, sp_.no_speech));
            no_speech_pending = false;
        }
        const int wanted = beam == 1 ? 1 : 2 * beam;
        const int most = omp_get_max_threads();
        part_sums_.resize(static_cast<std::size_t>(B * most));
        thread_best_.resize(static_cast<std::size_t>(most));
        for (auto& best : thread_best_) best.candidates.clear();
        // Every thread takes its part of each row, in its own cache, and
        // keeps the best candidates of all its parts; the parts of a row
        // meet once, for the row's log-sum.
        parallel_team([&](int t, int threads) {
            const auto [from, to] = vocab_part(t, threads, V);
            for (int b = 0; b < B; ++b)
                part_sums_[b * threads + t] = processor.prepare(row(b), step, live[b].tokens, from, to);
            if (threads > 1) team_barrier();
            for (int b = 0; b < B; ++b) {
                const auto total = processor.total(&part_sums_[b * threads], threads, step, live[b].tokens);
                processor.finish(row(b), total, from, to);
                add_top_k(row(b), from, to, total.log_sum, static_cast<float>(live[b].score), b, wanted,
                          thread_best_[t].candidates);
            }
        });
        const auto cand = merge_top_k(thread_best_, wanted);
        const bool last_step = step == max_length - 1;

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
        if (last_step || static_cast<int>(finished.size()) >= max_finished) break;
        decoder_.reorder(state_, parents);
        live = std::move(next);
    }
    if (finished.empty()) finished = live;  // max_length of 0

    auto normalised = [&](const Hypothesis& h) {
        const double len = static_cast<double>(std::max<std::size_t>(h.tokens.size(), 1));
        return h.score / std::pow(len, options.length_penalty);
    };
    const auto best = std::max_element(finished.begin(), finished.end(), [&](const Hypothesis& a, const Hypothesis& b) {
        return normalised(a) < normalised(b);
    });
    result.tokens = best->tokens;
    result.score = normalised(*best);
    return result;
}

}  // namespace tellwise::whisper
