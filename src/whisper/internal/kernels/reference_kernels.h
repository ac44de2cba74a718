#pragma once
// Plain, obviously correct implementations of every kernel. The optimised
// kernels (cpu_kernels.h) are tested against these; nothing in the runtime
// calls them on the hot path.
#include <cstddef>
#include <cstdint>

#include "whisper/internal/kernels/kernel_args.h"
#include "whisper/internal/kernels/matmul_engine.h"

namespace tellwise::whisper::ref {

void matmul(const MatmulShape& s, const float* a, const float* b, float* c, const float* bias);
void matmul_s8(const MatmulShape& s, const std::int8_t* a, const std::int8_t* b, std::int32_t* c);

void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y);
void gelu(float* x, std::size_t n);
// Row-wise softmax of (x * scale), in place.
void softmax(float* x, int rows, int cols, float scale);
void log_softmax(const float* x, int n, float* out);

// Symmetric per-row int8: scale = 127 / max|row| (127 when the row is all
// zeros), q = round-half-even(x * scale). Weights are quantised so.
void quantize_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales);
// The same scales for the input rows of a product, the values rounded as
// the reference decoder rounds them (QuantizeAs::SIGNED_INPUT):
// q = round-half-even(fma(x, scale, 128)) - 128.
void quantize_input_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales);
// y = (acc * (1 / row_scale)) / col_scale + bias (bias may be null), in
// float32 and in this order, as the reference decoder scales its int32
// sums back: the last bits of y depend on it.
void dequantize(const std::int32_t* acc, int rows, int cols, const float* row_scales, const float* col_scales,
                const float* bias, float* y);

// With a.bf16_products, the products' operands (queries, keys, the
// unnormalised weights and values) are rounded to bfloat16 first.
void attention(const AttentionArgs& a);
void conv1d(const Conv1dArgs& a);

}  // namespace tellwise::whisper::ref
