#pragma once
// The text decoder with its caches: the cross-attention keys/values of one
// encoder output, computed once per window and shared by every hypothesis,
// and the self-attention keys/values of each hypothesis.
#include <vector>

#include "whisper/compute_context.h"
#include "whisper/model_weights.h"

namespace tellwise::whisper {

struct DecoderState {
    int batch = 0;   // hypotheses
    int length = 0;  // positions already in the self-attention cache
    int capacity = 0;  // positions the cache can hold
    std::vector<std::vector<float>> cross_kv;  // per layer [1500, 2d]: K | V
    std::vector<std::vector<float>> self_k;    // per layer [batch, capacity, d]
    std::vector<std::vector<float>> self_v;
    std::vector<float> spare;  // reused by reorder()
};

class WhisperDecoder {
public:
    explicit WhisperDecoder(const ModelWeights& weights) : w_(weights) {}

    // Starts a window: computes the cross-attention keys/values of
    // `encoder_out` [1500, d] and empties the self-attention cache for
    // `batch` hypotheses of up to `capacity` positions (at most the model's
    // text context).
    void start(ComputeContext& ctx, DecoderState& state, const float* encoder_out, int batch, int capacity);

    // Feeds `n_new` tokens per hypothesis (tokens [batch, n_new], row-major)
    // at positions state.length ... + n_new - 1 and appends them to the
    // cache. `hidden` receives the final (layer-normed) states
    // [batch * n_new, d].
    void forward(ComputeContext& ctx, DecoderState& state, const int* tokens, int n_new, std::vector<float>& hidden);

    // logits [rows, n_vocab] of hidden states [rows, d].
    void logits(ComputeContext& ctx, const float* hidden, int rows, float* out) const;

    // Hypothesis i continues hypothesis parents[i]; the batch becomes
    // parents.size().
    void reorder(DecoderState& state, const std::vector<int>& parents) const;

private:
    const ModelWeights& w_;
    std::vector<float> x_, ln_, qkv_, attn_, q_, ffn_, tmp_;
};

}  // namespace tellwise::whisper
