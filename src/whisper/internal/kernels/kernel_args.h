#pragma once
// Argument records shared by the reference and the optimised kernels.
#include <cstdint>

namespace tellwise::whisper {

// What a product does with its value v = x·w (+ bias) before storing it.
enum class Epilogue {
    STORE,     // y = v
    GELU,      // y = gelu(v)
    ADD,       // y += v (a residual connection)
    GELU_ADD,  // y += gelu(v)
};

// What symmetric per-row int8 quantisation (scale = 127 / max|row|) makes
// of a value v = x * scale:
//   WEIGHTS         round-half-even(v), as int8;
//   UNSIGNED_INPUT  an input row of a product as the reference decoder
//                   quantises it, already shifted into the unsigned range:
//                   round-half-even(fma(x, scale, 128)), as uint8. The shift
//                   comes before the rounding, inside one fused multiply-add,
//                   so a value close to a half can round the other way than
//                   round-half-even(v) + 128 would;
//   SIGNED_INPUT    that value minus 128, as int8 (the same products).
enum class QuantizeAs { WEIGHTS, SIGNED_INPUT, UNSIGNED_INPUT };

// Multi-head scaled dot-product attention over row-major matrices whose
// heads are contiguous column blocks of width `head_dim`:
//   out[i, h] = softmax_j(q[i, h] · k[j, h] / sqrt(head_dim)) · v[j, h]
// With `causal_offset` >= 0, query i only sees keys j <= causal_offset + i
// (query i sits at position causal_offset + i of the sequence).
struct AttentionArgs {
    const float* q = nullptr;
    std::int64_t q_stride = 0;
    const float* k = nullptr;
    std::int64_t k_stride = 0;
    const float* v = nullptr;
    std::int64_t v_stride = 0;
    float* out = nullptr;
    std::int64_t out_stride = 0;
    int n_q = 0;
    int n_kv = 0;
    int heads = 0;
    int head_dim = 0;
    int causal_offset = -1;
    // The caller accepts products of bfloat16-rounded operands (queries and
    // keys, weights and values; float32 sums) where the processor has
    // them: twice the products per instruction. Only the many-query
    // attention (the encoder) uses them.
    bool bf16_products = false;
    // Keys and values gathered from several caches of one layout (the
    // decoder's hypotheses sharing their past): position j starts at
    // k + row_slots[j] * slot_stride + j * k_stride, and likewise for v.
    // Only the few-query kernels (attention_rows) take them.
    const std::int32_t* row_slots = nullptr;
    std::int64_t slot_stride = 0;
};

// Where position j of the keys and of the values starts.
inline const float* key_row(const AttentionArgs& a, int j) {
    return a.k + (a.row_slots ? a.row_slots[j] * a.slot_stride : 0) + j * a.k_stride;
}
inline const float* value_row(const AttentionArgs& a, int j) {
    return a.v + (a.row_slots ? a.row_slots[j] * a.slot_stride : 0) + j * a.v_stride;
}

// Conv1d with kernel 3 and padding 1 over a time-major input x [T, C_in];
// weight [C_out, C_in, 3], output y [T_out, C_out] with
// T_out = (T - 1) / stride + 1, y[t, o] = b[o] + sum_{c,j} w[o,c,j] x[stride*t + j - 1, c].
struct Conv1dArgs {
    const float* x = nullptr;
    int time = 0;
    int in_channels = 0;
    const float* weight = nullptr;
    const float* bias = nullptr;
    int out_channels = 0;
    int stride = 1;
    float* y = nullptr;
};

inline int conv1d_out_time(int time, int stride) {
    return (time - 1) / stride + 1;
}

}  // namespace tellwise::whisper
