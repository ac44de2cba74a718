#pragma once
// The AVX-512 versions of the kernels. Call them only where cpu_features()
// reports the extensions they need (vnni for the int8 products, bf16 for
// the bfloat16 attention, avx512 for the rest); the dispatching functions in
// cpu_kernels.h, packed_weights.h and attention_kernels.h do so.
#include <cstddef>
#include <cstdint>

#include "whisper/internal/kernels/kernel_args.h"
#include "whisper/internal/kernels/packed_weights.h"

namespace tellwise::whisper::avx512 {

void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e);
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e);

// As cpu::softmax, cpu::gelu (exp and erf by the polynomials in
// avx512_math.h).
void softmax(float* x, int rows, int cols, float scale);
void log_softmax(const float* x, int n, float* out);
int first_above(const float* x, int from, int n, float shift, float base, float threshold);
float max_value(const float* x, int n);
float sum_exp(const float* x, int n, float top);
void subtract(const float* x, int n, float c, float* out);
void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y);
void gelu(float* x, std::size_t n);
// Attention for few queries (the decoder); head_dim must be a multiple of
// 16 (attention_rows_supported).
bool attention_rows_supported(const AttentionArgs& a);
void attention_rows(const AttentionArgs& a);

// Attention for many queries without a mask (the encoder), one block of
// query rows at a time: the scores of a block stay in cache instead of
// making a [n_q, n_kv] matrix per head. Needs head_dim 64 (every Whisper
// size). In float32 it is attention_shared over the shared layouts; here
// is the one on bfloat16 products (a.bf16_products, only where
// cpu_features().bf16), which lays the keys and values out as bfloat16
// pairs in `scratch` of attention_blocked_scratch(a) floats and runs two
// products per lane.
bool attention_blocked_supported(const AttentionArgs& a);
std::size_t attention_blocked_scratch(const AttentionArgs& a);
void attention_blocked(const AttentionArgs& a, float* scratch);

// As cpu::layout_shared_keys; head_dim a multiple of 16.
void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt);
// As cpu::attention_shared and cpu::attention_shared_half; head_dim 64.
bool attention_shared_supported(const AttentionArgs& a);
void attention_shared(const AttentionArgs& a, const float* kt, const float* vh);
void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh);
// The int8 mode's cross-attention on bfloat16 products (needs
// cpu_features().bf16): layout_shared_bf16 turns the float32 layouts of
// cpu::layout_shared_keys/values into bfloat16 pairs (keys: per head,
// tiles of 64 keys, pairs of dimensions; values: per head, pairs of keys),
// of the sizes below in 32-bit words; attention_shared_bf16 is
// attention_shared over them, as ref::attention with bf16_products.
std::size_t shared_bf16_keys_words(int n_kv, int heads);
std::size_t shared_bf16_values_words(int n_kv, int heads);
void layout_shared_bf16(const float* kt, const float* vh, int n_kv, int heads, std::uint32_t* kw, std::uint32_t* vw);
void attention_shared_bf16(const AttentionArgs& a, const std::uint32_t* kw, const std::uint32_t* vw);
// float32 to IEEE half, rounding to nearest even (as float_to_half).
void to_half(const float* x, std::size_t n, std::uint16_t* out);

// As plain::quantize_rows, exactly: row r of x (stride ldx) into row r of q
// (stride ldq) in the form `as` names; the columns from cols up to ldq hold
// the form's zero.
void quantize_rows(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                   float* scales, QuantizeAs as);
// IEEE half precision to float32 (exact; `p` need not be aligned).
void half_to_float(const std::uint8_t* p, float* out, std::size_t n);
// One row of `cols` IEEE halves quantised as quantize_rows (WEIGHTS)
// quantises their float32 values, bit for bit, without widening the row
// first; false when a value is infinite or NaN.
bool quantize_half_row(const std::uint8_t* p, int cols, std::int8_t* q, float* scale);

}  // namespace tellwise::whisper::avx512
