#pragma once
// The AVX-512 versions of the kernels. Call them only where cpu_features()
// reports the extensions they need (vnni for the int8 products, bf16 for
// the bfloat16 attention, avx512 for the rest); the dispatching functions in
// cpu_kernels.h, packed_weights.h and attention_kernels.h do so.
#include <cstddef>
#include <cstdint>

#include "whisper/kernels/kernel_args.h"
#include "whisper/kernels/packed_weights.h"

namespace tellwise::whisper::avx512 {

void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e);
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e);

// As cpu::softmax, cpu::gelu (exp and erf by the polynomials in
// avx512_math.h).
void softmax(float* x, int rows, int cols, float scale);
void gelu(float* x, std::size_t n);
// Attention for few queries (the decoder); head_dim must be a multiple of
// 16 (attention_rows_supported).
bool attention_rows_supported(const AttentionArgs& a);
void attention_rows(const AttentionArgs& a);

}  // namespace tellwise::whisper::avx512
