#pragma once
// The text decoder with its caches: the cross-attention keys/values of one
// encoder output, computed once per window and shared by every hypothesis,
// and the self-attention keys/values of each hypothesis.
#include <cstdint>
#include <vector>

#include "whisper/internal/compute_context.h"
#include "whisper/internal/model_weights.h"

namespace tellwise::whisper {

struct DecoderState {
    int batch = 0;     // hypotheses
    int length = 0;    // positions already in the self-attention cache
    int capacity = 0;  // positions the cache can hold
    // Per layer: the keys and values in the layout of
    // cpu::layout_shared_keys/values; in 16 bits when the decoder's weights
    // are int8 (that mode trades exactness for speed already, and these are
    // half the bytes a step reads), otherwise float32. The 16-bit form is
    // bfloat16 pairs (cpu::layout_shared_bf16) where the processor
    // multiplies those, else IEEE half.
    std::vector<std::vector<float>> cross_kt;
    std::vector<std::vector<float>> cross_v;
    std::vector<std::vector<std::uint16_t>> cross_kt_half;
    std::vector<std::vector<std::uint16_t>> cross_v_half;
    bool cross_bf16 = false;
    // Per layer [slots, capacity, d]. Hypothesis b writes its new positions
    // into slot b, and rows[b * capacity + p] names the slot that holds its
    // position p. A position of a slot is written once, by the step that
    // makes it, so hypotheses that share a past read the same rows and a
    // reorder moves only these slot numbers, never a cached row.
    std::vector<std::vector<float>> self_k;
    std::vector<std::vector<float>> self_v;
    std::vector<std::int32_t> rows;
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
    bool half_cross() const;

    const ModelWeights& w_;
    std::vector<float> x_, ln_, qkv_, attn_, q_, ffn_;
};

}  // namespace tellwise::whisper
