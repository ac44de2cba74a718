#pragma once
// The kernels the runtime runs: threaded with OpenMP (the same pool oneDNN
// uses) and written for the compiler to vectorise. Each one has a plain
// twin in reference_kernels.h, and the kernel tests hold them together
// within the tolerances stated there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "whisper/kernels/kernel_args.h"
#include "whisper/kernels/matmul_engine.h"

namespace tellwise::whisper::cpu {

void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y);
void gelu(float* x, std::size_t n);
void softmax(float* x, int rows, int cols, float scale);
void log_softmax(const float* x, int n, float* out);
// y += x
void add(float* y, const float* x, std::size_t n);

void quantize_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales);
void dequantize(const std::int32_t* acc, int rows, int cols, const float* row_scales, const float* col_scales,
                const float* bias, float* y);

// Scratch memory the kernels reuse between calls.
struct KernelScratch {
    std::vector<float> scores;
    std::vector<float> columns;
};

void attention(MatmulEngine& mm, KernelScratch& scratch, const AttentionArgs& a);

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
// Attention for few queries or a causal mask, without matrix products.
void attention_rows(const AttentionArgs& a);
// cpu::quantize_rows with row strides, the values written as q + offset
// (0, or 128 for the unsigned form); the columns from cols up to ldq hold
// the offset.
void quantize_rows(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                   float* scales, int offset);

}  // namespace tellwise::whisper::plain
