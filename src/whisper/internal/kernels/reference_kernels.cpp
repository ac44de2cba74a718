/*
 * Computes matrix products, normalisation, activations, quantisation, attention and convolution
 * with straightforward scalar loops. Most of the floating-point kernels accumulate in double and
 * round to float once at the end, while the float product and the quantisation steps stay in
 * float32. The int8 path chains three functions: the quantisers produce bytes and one scale per
 * row, matmul_s8 sums their products exactly in int32, and dequantize divides both scales out
 * again. The functions keep no state between calls and write only to the buffers passed in.
 */
#include "whisper/internal/kernels/reference_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace tellwise::whisper::ref {

// Row, column and batch strides are given for each operand, so a transposed matrix is expressed by
// swapping its strides, without copying. The bias is indexed by output column and shared by all
// rows and batches.
void matmul(const MatmulShape& s, const float* a, const float* b, float* c, const float* bias) {
    for (std::int64_t bt = 0; bt < s.batch; ++bt)
        for (std::int64_t i = 0; i < s.m; ++i)
            for (std::int64_t j = 0; j < s.n; ++j) {
                float acc = 0.0f;
                for (std::int64_t k = 0; k < s.k; ++k)
                    acc += a[bt * s.a_bs + i * s.a_rs + k * s.a_cs] * b[bt * s.b_bs + k * s.b_rs + j * s.b_cs];
                c[bt * s.c_bs + i * s.c_rs + j * s.c_cs] = acc + (bias ? bias[j] : 0.0f);
            }
}

void matmul_s8(const MatmulShape& s, const std::int8_t* a, const std::int8_t* b, std::int32_t* c) {
    for (std::int64_t bt = 0; bt < s.batch; ++bt)
        for (std::int64_t i = 0; i < s.m; ++i)
            for (std::int64_t j = 0; j < s.n; ++j) {
                std::int32_t acc = 0;
                // Widening to int32 before the multiplication gives exact sums; one product
                // reaches at most 128 * 128 = 16384 in size.
                for (std::int64_t k = 0; k < s.k; ++k)
                    acc += static_cast<std::int32_t>(a[bt * s.a_bs + i * s.a_rs + k * s.a_cs]) *
                           b[bt * s.b_bs + k * s.b_rs + j * s.b_cs];
                c[bt * s.c_bs + i * s.c_rs + j * s.c_cs] = acc;
            }
}

// Normalises each row by its own mean and variance, dividing the variance by cols rather than cols
// - 1. The eps sits inside the square root, so with a positive eps a constant row gives finite
// values: the centred values are 0 and the output is beta.
void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * cols;
        float* yr = y + static_cast<std::size_t>(r) * cols;
        double mean = 0.0;
        for (int c = 0; c < cols; ++c) mean += xr[c];
        mean /= cols;
        double var = 0.0;
        for (int c = 0; c < cols; ++c) var += (xr[c] - mean) * (xr[c] - mean);
        var /= cols;
        const double inv = 1.0 / std::sqrt(var + eps);
        for (int c = 0; c < cols; ++c) yr[c] = static_cast<float>((xr[c] - mean) * inv * gamma[c] + beta[c]);
    }
}

void gelu(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0))));
}

// Subtracting the largest scaled value makes the biggest exponent 0, so exp cannot overflow for
// finite input and the sum is at least 1. Two scores of 1000 give exp(0) / 2 = 0.5 each. The
// maximum is taken after scaling, which keeps this true for a negative scale as well.
void softmax(float* x, int rows, int cols, float scale) {
    for (int r = 0; r < rows; ++r) {
        float* xr = x + static_cast<std::size_t>(r) * cols;
        double mx = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < cols; ++c) mx = std::max(mx, static_cast<double>(xr[c]) * scale);
        double sum = 0.0;
        for (int c = 0; c < cols; ++c) sum += std::exp(static_cast<double>(xr[c]) * scale - mx);
        for (int c = 0; c < cols; ++c)
            xr[c] = static_cast<float>(std::exp(static_cast<double>(xr[c]) * scale - mx) / sum);
    }
}

// Uses the same shift by the maximum and adds it back outside the logarithm. For x = {0, 0} the
// sum is 2, lse is about 0.693 and both outputs are about -0.693.
void log_softmax(const float* x, int n, float* out) {
    double mx = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) mx = std::max(mx, static_cast<double>(x[i]));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::exp(x[i] - mx);
    const double lse = mx + std::log(sum);
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(x[i] - lse);
}

// A row {0.5, -1, 0.25} gets scale 127 and becomes {64, -127, 32}: 63.5 is a tie and goes to the
// even neighbour. The clamp keeps the range symmetric, so -128 never appears.
void quantize_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * cols;
        float amax = 0.0f;
        for (int c = 0; c < cols; ++c) amax = std::max(amax, std::fabs(xr[c]));
        const float scale = amax > 0.0f ? 127.0f / amax : 127.0f;
        scales[r] = scale;
        for (int c = 0; c < cols; ++c) {
            const float v = std::nearbyint(xr[c] * scale);
            q[static_cast<std::size_t>(r) * cols + c] = static_cast<std::int8_t>(std::clamp(v, -127.0f, 127.0f));
        }
    }
}

void quantize_input_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * cols;
        float amax = 0.0f;
        for (int c = 0; c < cols; ++c) amax = std::max(amax, std::fabs(xr[c]));
        const float scale = amax > 0.0f ? 127.0f / amax : 127.0f;
        scales[r] = scale;
        for (int c = 0; c < cols; ++c) {
            // Adding 128 before rounding is not the same as rounding first: near 128 a float has
            // fewer fraction bits left. A product of 1.499999 becomes 129.5 in the fma, rounds to
            // 130 and yields 2, where quantize_rows would yield 1.
            const float u = std::clamp(std::nearbyint(std::fma(xr[c], scale, 128.0f)), 0.0f, 255.0f);
            q[static_cast<std::size_t>(r) * cols + c] = static_cast<std::int8_t>(static_cast<int>(u) - 128);
        }
    }
}

// Undoes both scales: an accumulator of 127 * 127 = 16129 with row and column scales of 127 comes
// back as about 1.
void dequantize(const std::int32_t* acc, int rows, int cols, const float* row_scales, const float* col_scales,
                const float* bias, float* y) {
    for (int r = 0; r < rows; ++r) {
        const float inv = 1.0f / row_scales[r];
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            const float v = static_cast<float>(acc[i]) * inv / col_scales[c];
            y[i] = bias ? v + bias[c] : v;
        }
    }
}

namespace {
// x rounded to bfloat16 (nearest, ties to even) when `on`.
double bf16_if(bool on, double x) {
    if (!on) return x;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(x));
    // Adds just under half a unit of the kept 16 bits, plus one when their lowest bit is odd. An
    // exact tie then carries only from an odd value, and the mask drops the rest.
    bits += 0x7FFFu + ((bits >> 16) & 1u);
    return std::bit_cast<float>(bits & 0xFFFF0000u);
}
}  // namespace

void attention(const AttentionArgs& a) {
    const double scale = 1.0 / std::sqrt(static_cast<double>(a.head_dim));
    const bool b = a.bf16_products;
    std::vector<double> p(static_cast<std::size_t>(a.n_kv));
    for (int h = 0; h < a.heads; ++h) {
        const int off = h * a.head_dim;
        for (int i = 0; i < a.n_q; ++i) {
            // A negative offset turns the mask off. Otherwise query i sees the keys up to
            // causal_offset + i, so with an offset of 3 the first query sees four keys, capped at
            // n_kv.
            const int visible = a.causal_offset >= 0 ? std::min(a.n_kv, a.causal_offset + i + 1) : a.n_kv;
            double mx = -std::numeric_limits<double>::infinity();
            for (int j = 0; j < visible; ++j) {
                double dot = 0.0;
                for (int d = 0; d < a.head_dim; ++d)
                    dot += bf16_if(b, a.q[i * a.q_stride + off + d]) * bf16_if(b, key_row(a, j)[off + d]);
                p[j] = dot * scale;
                mx = std::max(mx, p[j]);
            }
            double sum = 0.0;
            // The weights stay unnormalised here; dividing by the sum is left until after the
            // value product. Bfloat16 rounding therefore applies to exp(p - mx), while the sum is
            // taken from the unrounded weights.
            for (int j = 0; j < visible; ++j) sum += (p[j] = std::exp(p[j] - mx));
            for (int d = 0; d < a.head_dim; ++d) {
                double o = 0.0;
                for (int j = 0; j < visible; ++j) o += bf16_if(b, p[j]) * bf16_if(b, value_row(a, j)[off + d]);
                a.out[i * a.out_stride + off + d] = static_cast<float>(o / sum);
            }
        }
    }
}

void conv1d(const Conv1dArgs& a) {
    const int t_out = conv1d_out_time(a.time, a.stride);
    for (int t = 0; t < t_out; ++t)
        for (int o = 0; o < a.out_channels; ++o) {
            double acc = a.bias ? a.bias[o] : 0.0;
            for (int c = 0; c < a.in_channels; ++c)
                for (int j = 0; j < 3; ++j) {
                    // The kernel is three wide and centred on stride * t. Positions outside the
                    // input are skipped, which equals padding with one zero: output 0 reads inputs
                    // -1, 0 and 1, and -1 adds nothing.
                    const int ti = a.stride * t + j - 1;
                    if (ti < 0 || ti >= a.time) continue;
                    acc += static_cast<double>(a.weight[(static_cast<std::size_t>(o) * a.in_channels + c) * 3 + j]) *
                           a.x[static_cast<std::size_t>(ti) * a.in_channels + c];
                }
            a.y[static_cast<std::size_t>(t) * a.out_channels + o] = static_cast<float>(acc);
        }
}

}  // namespace tellwise::whisper::ref
