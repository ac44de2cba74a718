#pragma once
// The kernels the runtime runs: threaded with OpenMP (the same pool oneDNN
// uses) and written for the compiler to vectorise. Each one has a plain
// twin in reference_kernels.h, and the kernel tests hold them together
// within the tolerances stated there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "whisper/internal/kernels/kernel_args.h"
#include "whisper/internal/kernels/matmul_engine.h"

namespace tellwise::whisper::cpu {

void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y);
void gelu(float* x, std::size_t n);
void softmax(float* x, int rows, int cols, float scale);
void log_softmax(const float* x, int n, float* out);
// The largest of x[0, n) (n >= 1), and the sum of e^(x - top) over them
// (float sums): the log-sum-exp of parts of a vocabulary row.
float max_value(const float* x, int n);
float sum_exp(const float* x, int n, float top);
// out = x - c
void subtract(const float* x, int n, float c, float* out);
// The first t in [from, n) where (x[t] - shift) + base <= threshold (float
// sums) does not hold, or n: the candidate search of a beam skips with it
// the tokens that cannot enter (a NaN stops it, as it would a comparison
// one by one).
int first_above(const float* x, int from, int n, float shift, float base, float threshold);
// y += x
void add(float* y, const float* x, std::size_t n);

// Weights (QuantizeAs::WEIGHTS) and the input rows of a product
// (QuantizeAs::SIGNED_INPUT), as ref::quantize_rows and
// ref::quantize_input_rows, exactly.
void quantize_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales);
void quantize_input_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales);
// quantize_rows of rows x cols IEEE halves (`p` need not be aligned), read
// straight from their bytes: the same int8 values and scales as widening
// them to float32 first. Returns false when a value is infinite or NaN.
// Only where half_rows_supported().
bool half_rows_supported();
bool quantize_half_rows(const std::uint8_t* p, int rows, int cols, std::int8_t* q, float* scales);
// y = (acc * (1 / row_scale)) / col_scale + bias (as ref::dequantize,
// exactly), then the epilogue (into y).
void dequantize(const std::int32_t* acc, int rows, int cols, const float* row_scales, const float* col_scales,
                const float* bias, float* y, Epilogue e = Epilogue::STORE);

// Scratch memory the kernels reuse between calls.
struct KernelScratch {
    std::vector<float> scores;
    std::vector<float> columns;
};

void attention(MatmulEngine& mm, KernelScratch& scratch, const AttentionArgs& a);

// Keys and values that every query row attends to unchanged for a long
// time (the decoder's cross-attention, fixed for a whole window) are laid
// out once so that a step reads them as a few sequential streams:
//   keys   per head, tiles of 64 keys, each tile [head_dim][64]
//          (shared_keys_padded(n_kv) keys per head, zero past n_kv);
//   values per head [n_kv][head_dim].
int shared_keys_padded(int n_kv);
std::size_t shared_keys_size(int n_kv, int heads, int head_dim);
// Offset of key j, dimension x of head h in that layout.
std::size_t shared_key_offset(int n_kv, int head_dim, int h, int j, int x);
void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt);
void layout_shared_values(const float* v, std::int64_t v_stride, int n_kv, int heads, int head_dim, float* vh);
// attention() without a mask over keys and values in the layout above
// (a.k and a.v are not read).
void attention_shared(const AttentionArgs& a, const float* kt, const float* vh);
// The same in IEEE half precision, half the bytes a decoder step reads
// (the int8 mode's cross-attention); scores and sums stay float32.
void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh);
// float32 to half, rounding to nearest even.
void to_half(const float* x, std::size_t n, std::uint16_t* out);
// The same attention on bfloat16 products (as ref::attention with
// bf16_products), over the layouts above turned into bfloat16 pairs (sizes
// in 32-bit words). Only where shared_bf16_supported(head_dim): AVX512-BF16
// and 64-wide heads.
bool shared_bf16_supported(int head_dim);
std::size_t shared_bf16_keys_words(int n_kv, int heads);
std::size_t shared_bf16_values_words(int n_kv, int heads);
void layout_shared_bf16(const float* kt, const float* vh, int n_kv, int heads, std::uint32_t* kw, std::uint32_t* vw);
void attention_shared_bf16(const AttentionArgs& a, const std::uint32_t* kw, const std::uint32_t* vw);

// The weight [C_out, C_in, 3] rearranged to [C_out, 3, C_in], the layout
// conv1d below expects, so that an output row is one matrix product over
// three consecutive input rows.
std::vector<float> conv1d_prepare_weight(const float* weight, int out_channels, int in_channels);
// As ref::conv1d, but `a.weight` is in the prepared layout.
void conv1d(MatmulEngine& mm, KernelScratch& scratch, const Conv1dArgs& a);

}  // namespace tellwise::whisper::cpu

// The portable twins of the kernels that have an AVX-512 version; the
// functions above choose between them by cpu_features().
namespace tellwise::whisper::plain {

void gelu(float* x, std::size_t n);
void softmax(float* x, int rows, int cols, float scale);
void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y);
// Attention for few queries or a causal mask, without matrix products.
void attention_rows(const AttentionArgs& a);
void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt);
void attention_shared(const AttentionArgs& a, const float* kt, const float* vh);
void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh);
void log_softmax(const float* x, int n, float* out);
int first_above(const float* x, int from, int n, float shift, float base, float threshold);
float max_value(const float* x, int n);
float sum_exp(const float* x, int n, float top);
void subtract(const float* x, int n, float c, float* out);
// Quantisation with row strides in any of the forms of QuantizeAs; the
// columns from cols up to ldq hold the form's zero (128 unsigned, else 0).
void quantize_rows(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                   float* scales, QuantizeAs as);

}  // namespace tellwise::whisper::plain
