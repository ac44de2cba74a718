/*
 * Carries out the network's numeric steps: normalisation, activations, softmax, attention,
 * convolution, and conversion to and from int8 and half precision. Many functions in cpu choose at
 * run time between an avx512 version and a portable one in plain, which take the same arguments
 * and data layouts. Attention goes from a query's scores through softmax to a weighted sum of
 * values; its shared forms expect keys and values already rearranged by the two layout functions.
 * Some functions call AVX-512 code with no fallback, so the matching supported check has to come
 * first.
 */
#include "whisper/internal/kernels/cpu_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/internal/kernels/parallel.h"
#include "whisper/internal/stored_tensor.h"

namespace tellwise::whisper {

namespace cpu {

namespace {
// Below this many elements threading costs more than it saves.
constexpr std::size_t PARALLEL_MIN = 1 << 14;
}  // namespace

void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y) {
    if (cpu_features().avx512)
        avx512::layer_norm(x, rows, cols, gamma, beta, eps, y);
    else
        plain::layer_norm(x, rows, cols, gamma, beta, eps, y);
}

}  // namespace cpu

namespace plain {

using cpu::PARALLEL_MIN;

// Each row is normalised by its own mean and population variance, then scaled by gamma and shifted
// by beta per column. A row [1, 3] has mean 2 and variance 1, so with a tiny eps it becomes about
// [-1, 1] before gamma and beta.
void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y) {
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN, [&](int r) {
        const float* xr = x + static_cast<std::size_t>(r) * cols;
        float* yr = y + static_cast<std::size_t>(r) * cols;
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int c = 0; c < cols; ++c) sum += xr[c];
        const float mean = sum / static_cast<float>(cols);
        float sq = 0.0f;
#pragma omp simd reduction(+ : sq)
        for (int c = 0; c < cols; ++c) {
            const float d = xr[c] - mean;
            sq += d * d;
        }
        // eps sits under the root so that a constant row, whose variance is 0, does not divide by
        // zero.
        const float inv = 1.0f / std::sqrt(sq / static_cast<float>(cols) + eps);
        for (int c = 0; c < cols; ++c) yr[c] = (xr[c] - mean) * inv * gamma[c] + beta[c];
    });
}

void gelu(float* x, std::size_t n) {
    constexpr float INV_SQRT2 = 0.70710678118654752440f;
    parallel_for(n, n >= PARALLEL_MIN,
                 [&](std::size_t i) { x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * INV_SQRT2)); });
}

// Works in place, one row at a time. Subtracting the scaled maximum makes the largest exponent 0,
// so exp cannot overflow and the sum is at least 1 for finite input. The maximum is taken before
// scaling, which is right only for a scale that is not negative. With scale 0.5, [1, 3] gives
// exponents [-1, 0] and weights of about [0.27, 0.73].
void softmax(float* x, int rows, int cols, float scale) {
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN, [&](int r) {
        float* xr = x + static_cast<std::size_t>(r) * cols;
        float mx = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : mx)
        for (int c = 0; c < cols; ++c) mx = std::max(mx, xr[c]);
        mx *= scale;
        for (int c = 0; c < cols; ++c) xr[c] = std::exp(xr[c] * scale - mx);
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int c = 0; c < cols; ++c) sum += xr[c];
        const float inv = 1.0f / sum;
        for (int c = 0; c < cols; ++c) xr[c] *= inv;
    });
}

// Few queries (the decoder): direct loops, one (query, head) pair per task.
void attention_rows(const AttentionArgs& a) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    const int pairs = a.n_q * a.heads;
    parallel_for(pairs, static_cast<std::size_t>(pairs) * a.n_kv * a.head_dim >= PARALLEL_MIN * 4, [&](int ph) {
        // The heads of one query are neighbouring tasks: with 6 heads, task 8 is query 1, head 2.
        // Each task writes only its own head_dim columns of its own output row, so tasks need no
        // locking.
        const int i = ph / a.heads, h = ph % a.heads;
        const int off = h * a.head_dim;
        // With a mask, query i sees keys 0 to causal_offset + i: at offset 5 the first query sees
        // 6 keys. A negative offset means no mask.
        const int visible = a.causal_offset >= 0 ? std::min(a.n_kv, a.causal_offset + i + 1) : a.n_kv;
        // Kept per thread to avoid an allocation per task. Old contents may remain after the
        // resize, which is harmless because the loop below assigns every visible entry.
        thread_local std::vector<float> p;
        p.resize(static_cast<std::size_t>(visible));
        const float* qi = a.q + i * a.q_stride + off;
        float mx = -std::numeric_limits<float>::infinity();
        for (int j = 0; j < visible; ++j) {
            const float* kj = key_row(a, j) + off;
            float dot = 0.0f;
#pragma omp simd reduction(+ : dot)
            for (int d = 0; d < a.head_dim; ++d) dot += qi[d] * kj[d];
            p[j] = dot * scale;
            mx = std::max(mx, p[j]);
        }
        float sum = 0.0f;
        for (int j = 0; j < visible; ++j) p[j] = std::exp(p[j] - mx);
#pragma omp simd reduction(+ : sum)
        for (int j = 0; j < visible; ++j) sum += p[j];
        // The best key contributes exp(0) = 1, so with finite scores and at least one visible key
        // the sum is never 0.
        const float inv = 1.0f / sum;
        float* o = a.out + i * a.out_stride + off;
        // The weighted values are accumulated into the output, so whatever it held must be cleared
        // first.
        for (int d = 0; d < a.head_dim; ++d) o[d] = 0.0f;
        for (int j = 0; j < visible; ++j) {
            const float w = p[j] * inv;
            const float* vj = value_row(a, j) + off;
            for (int d = 0; d < a.head_dim; ++d) o[d] += w * vj[d];
        }
    });
}

// Computes x[i] - log(sum of exp(x)) with the maximum taken out of the sum to avoid overflow.
// `out` holds the exponentials in between while x is read again at the end, so the two must not
// overlap. For [0, 0] the sum is 2 and both results are about -0.693.
void log_softmax(const float* x, int n, float* out) {
    float mx = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : mx)
    for (int i = 0; i < n; ++i) mx = std::max(mx, x[i]);
    for (int i = 0; i < n; ++i) out[i] = std::exp(x[i] - mx);
    // Sixteen partial sums written out, not left to the vectoriser: a
    // vocabulary's worth of terms in one float accumulator (what a build
    // that does not vectorise the loop makes of a reduction) drifts by
    // 1e-4 in the log.
    constexpr int LANES = 16;
    float part[LANES] = {};
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int k = 0; k < LANES; ++k) part[k] += out[i + k];
    // i starts at a multiple of 16 here, so the leftovers go to the first lanes: with n = 35 the
    // last three terms land in lanes 0, 1 and 2.
    for (; i < n; ++i) part[i % LANES] += out[i];
    // Folds the upper half onto the lower at widths 8, 4, 2 and 1, which leaves the total in
    // part[0].
    for (int width = LANES / 2; width > 0; width /= 2)
        for (int k = 0; k < width; ++k) part[k] += part[k + width];
    const float lse = mx + std::log(part[0]);
    for (int i = 0; i < n; ++i) out[i] = x[i] - lse;
}

// Reads x[0] before the loop, so n must be at least 1.
float max_value(const float* x, int n) {
    float mx = x[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, x[i]);
    return mx;
}

// Sums exp(x[i] - top) in double. With top at the maximum no term exceeds 1; the caller gets the
// sum relative to top, so its logarithm still needs top added back.
float sum_exp(const float* x, int n, float top) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i]) - top);
    return static_cast<float>(sum);
}

void subtract(const float* x, int n, float c, float* out) {
    for (int i = 0; i < n; ++i) out[i] = x[i] - c;
}

// Returns the first index from `from` on whose shifted value exceeds the threshold, or n if there
// is none. A value equal to the threshold does not count. The test is a negated <= rather than a
// >, so a NaN counts as found.
int first_above(const float* x, int from, int n, float shift, float base, float threshold) {
    for (int t = from; t < n; ++t)
        if (!((x[t] - shift) + base <= threshold)) return t;
    return n;
}

namespace {

// These two overloads let attention_shared_any use the same loops for float32 and half layouts;
// the element type selects one at compile time.
inline float widen(float x) {
    return x;
}
inline float widen(std::uint16_t h) {
    return half_to_float(h);
}

// Same arithmetic as attention_rows, but keys are found through shared_key_offset and values lie
// in one run per head. No mask is looked at: every query attends to all n_kv keys.
template <class T>
void attention_shared_any(const AttentionArgs& a, const T* kt, const T* vh) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    const int pairs = a.n_q * a.heads;
    parallel_for(pairs, static_cast<std::size_t>(pairs) * a.n_kv * a.head_dim >= PARALLEL_MIN * 4, [&](int ph) {
        const int i = ph / a.heads, h = ph % a.heads;
        const int off = h * a.head_dim;
        thread_local std::vector<float> p;
        // Cleared for each task because the dot products are added up in place. The loops stop at
        // n_kv, so the padding keys of the last tile never receive a weight.
        p.assign(static_cast<std::size_t>(a.n_kv), 0.0f);
        const float* qi = a.q + i * a.q_stride + off;
        for (int j = 0; j < a.n_kv; ++j)
            for (int x = 0; x < a.head_dim; ++x)
                p[j] += qi[x] * widen(kt[cpu::shared_key_offset(a.n_kv, a.head_dim, h, j, x)]);
        float mx = -std::numeric_limits<float>::infinity();
        for (int j = 0; j < a.n_kv; ++j) mx = std::max(mx, p[j] * scale);
        float sum = 0.0f;
        for (int j = 0; j < a.n_kv; ++j) sum += p[j] = std::exp(p[j] * scale - mx);
        const float inv = 1.0f / sum;
        float* o = a.out + i * a.out_stride + off;
        for (int x = 0; x < a.head_dim; ++x) o[x] = 0.0f;
        const T* vhead = vh + static_cast<std::size_t>(h) * a.n_kv * a.head_dim;
        for (int j = 0; j < a.n_kv; ++j) {
            const float w = p[j] * inv;
            const T* vj = vhead + static_cast<std::size_t>(j) * a.head_dim;
            for (int x = 0; x < a.head_dim; ++x) o[x] += w * widen(vj[x]);
        }
    });
}

}  // namespace

void attention_shared(const AttentionArgs& a, const float* kt, const float* vh) {
    attention_shared_any(a, kt, vh);
}

void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh) {
    attention_shared_any(a, kt, vh);
}

// Scales each row so that its largest magnitude maps to 127, and stores that multiplier in scales.
// A row [0.5, -1] has scale 127 and products 63.5 and -127; ties round to even, so WEIGHTS and
// SIGNED_INPUT hold 64 and -127, and UNSIGNED_INPUT holds 192 and 1.
void quantize_rows(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                   float* scales, QuantizeAs as) {
    const int zero = as == QuantizeAs::UNSIGNED_INPUT ? 128 : 0;
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN, [&](int r) {
        const float* xr = x + r * ldx;
        std::uint8_t* qr = q + r * ldq;
        float amax = 0.0f;
#pragma omp simd reduction(max : amax)
        for (int c = 0; c < cols; ++c) amax = std::max(amax, std::fabs(xr[c]));
        // An all-zero row has no largest magnitude to divide by; it gets a nonzero scale because
        // dequantize later divides by it.
        const float scale = amax > 0.0f ? 127.0f / amax : 127.0f;
        scales[r] = scale;
        if (as == QuantizeAs::WEIGHTS) {
            // The cast goes through int because converting a negative float straight to an
            // unsigned byte is undefined; from int it wraps, so -127 is stored as byte 129.
            for (int c = 0; c < cols; ++c)
                qr[c] = static_cast<std::uint8_t>(
                    static_cast<int>(std::clamp(std::nearbyint(xr[c] * scale), -127.0f, 127.0f)));
        } else {
            // Both input forms round with the 128 already added in a single fused step, and the
            // signed form takes it off afterwards. They therefore agree value for value, apart
            // from the offset.
            const int shift = as == QuantizeAs::SIGNED_INPUT ? 128 : 0;
            for (int c = 0; c < cols; ++c)
                qr[c] = static_cast<std::uint8_t>(
                    static_cast<int>(std::clamp(std::nearbyint(std::fma(xr[c], scale, 128.0f)), 0.0f, 255.0f)) -
                    shift);
        }
        // Fills the row out to its stride with the byte that stands for 0.0, which is 128 in the
        // unsigned form. ldq must be at least cols, or rows would overwrite each other.
        for (std::int64_t c = cols; c < ldq; ++c) qr[c] = static_cast<std::uint8_t>(zero);
    });
}

}  // namespace plain

namespace cpu {

void gelu(float* x, std::size_t n) {
    if (cpu_features().avx512)
        avx512::gelu(x, n);
    else
        plain::gelu(x, n);
}

void softmax(float* x, int rows, int cols, float scale) {
    if (cpu_features().avx512)
        avx512::softmax(x, rows, cols, scale);
    else
        plain::softmax(x, rows, cols, scale);
}

void log_softmax(const float* x, int n, float* out) {
    if (cpu_features().avx512)
        avx512::log_softmax(x, n, out);
    else
        plain::log_softmax(x, n, out);
}

float max_value(const float* x, int n) {
    return cpu_features().avx512 ? avx512::max_value(x, n) : plain::max_value(x, n);
}

float sum_exp(const float* x, int n, float top) {
    return cpu_features().avx512 ? avx512::sum_exp(x, n, top) : plain::sum_exp(x, n, top);
}

void subtract(const float* x, int n, float c, float* out) {
    if (cpu_features().avx512)
        avx512::subtract(x, n, c, out);
    else
        plain::subtract(x, n, c, out);
}

int first_above(const float* x, int from, int n, float shift, float base, float threshold) {
    return cpu_features().avx512 ? avx512::first_above(x, from, n, shift, base, threshold)
                                 : plain::first_above(x, from, n, shift, base, threshold);
}

void add(float* y, const float* x, std::size_t n) {
    parallel_for(n, n >= PARALLEL_MIN, [&](std::size_t i) { y[i] += x[i]; });
}

// Rows are packed without padding, as both strides equal cols. Writing through an unsigned pointer
// is fine since the bytes are already two's complement.
void quantize_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(q);
    if (cpu_features().avx512)
        avx512::quantize_rows(x, rows, cols, cols, bytes, cols, scales, QuantizeAs::WEIGHTS);
    else
        plain::quantize_rows(x, rows, cols, cols, bytes, cols, scales, QuantizeAs::WEIGHTS);
}

void quantize_input_rows(const float* x, int rows, int cols, std::int8_t* q, float* scales) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(q);
    if (cpu_features().avx512)
        avx512::quantize_rows(x, rows, cols, cols, bytes, cols, scales, QuantizeAs::SIGNED_INPUT);
    else
        plain::quantize_rows(x, rows, cols, cols, bytes, cols, scales, QuantizeAs::SIGNED_INPUT);
}

// quantize_half_rows has no portable version, so ask this before calling it.
bool half_rows_supported() {
    return cpu_features().avx512;
}

// `p` counts bytes, two per value: with 10 columns, row 2 starts at byte 40. Returns false if any
// row holds an infinity or NaN.
bool quantize_half_rows(const std::uint8_t* p, int rows, int cols, std::int8_t* q, float* scales) {
    bool finite = true;
    for (int r = 0; r < rows; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * cols;
        // The call stands left of the &&, so the remaining rows are still quantised after one has
        // failed.
        finite = avx512::quantize_half_row(p + 2 * at, cols, q + at, scales + r) && finite;
    }
    return finite;
}

// Turns int32 products back into floats by dividing by both scales, then adds the bias, if there
// is one, and applies the epilogue. With both scales 127, inputs 0.5 and 1 were stored as 64 and
// 127; their product 8128 comes back as about 0.504. ADD and GELU_ADD need y to hold valid values
// on entry.
void dequantize(const std::int32_t* acc, int rows, int cols, const float* row_scales, const float* col_scales,
                const float* bias, float* y, Epilogue e) {
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN, [&](int r) {
        const std::int32_t* ar = acc + static_cast<std::size_t>(r) * cols;
        float* yr = y + static_cast<std::size_t>(r) * cols;
        // The reference decoder's order: by the row's inverse scale, then
        // divided by the column's.
        const float inv = 1.0f / row_scales[r];
        // Only a GELU added to y needs the row's values apart from y.
        thread_local std::vector<float> apart;
        if (e == Epilogue::GELU_ADD) apart.resize(static_cast<std::size_t>(cols));
        float* v = e == Epilogue::GELU_ADD ? apart.data() : yr;
        const bool add = e == Epilogue::ADD;
        for (int c = 0; c < cols; ++c) {
            const float q = static_cast<float>(ar[c]) * inv / col_scales[c];
            const float value = bias ? q + bias[c] : q;
            v[c] = add ? yr[c] + value : value;
        }
        // The GELU sees the value with its bias but without the old y, which is added only
        // afterwards.
        if (e == Epilogue::GELU || e == Epilogue::GELU_ADD) gelu(v, static_cast<std::size_t>(cols));
        if (e == Epilogue::GELU_ADD)
            for (int c = 0; c < cols; ++c) yr[c] += v[c];
    });
}

// Picks one of several routes to the same kind of result. The routes after the first read keys and
// values purely by stride and apply no mask, so masked or slotted calls must leave through the
// first branch, however many queries they have.
void attention(MatmulEngine& mm, KernelScratch& scratch, const AttentionArgs& a) {
    if (a.n_q < 16 || a.causal_offset >= 0 || a.row_slots) {
        if (cpu_features().avx512 && avx512::attention_rows_supported(a))
            avx512::attention_rows(a);
        else
            plain::attention_rows(a);
        return;
    }
    if (cpu_features().avx512 && avx512::attention_blocked_supported(a)) {
        AttentionArgs b = a;
        b.bf16_products = a.bf16_products && cpu_features().bf16;
        if (b.bf16_products) {
            resize_huge(scratch.scores, avx512::attention_blocked_scratch(b));
            avx512::attention_blocked(b, scratch.scores.data());
            return;
        }
        // Keys and values laid out as the cross-attention's, where each
        // head's are sequential runs: read in place, a whole projection row
        // apart (6 KB in the encoder), the prefetchers lost them and they
        // crowded into a few of the cache's sets.
        const std::size_t keys = shared_keys_size(a.n_kv, a.heads, a.head_dim);
        // One buffer serves both layouts: padded keys first, values right behind. For 1500 keys, 8
        // heads and head_dim 64 that is 786432 floats of keys, then 768000 of values.
        resize_huge(scratch.scores, keys + static_cast<std::size_t>(a.n_kv) * a.heads * a.head_dim);
        float* kt = scratch.scores.data();
        layout_shared_keys(a.k, a.k_stride, a.n_kv, a.heads, a.head_dim, kt);
        layout_shared_values(a.v, a.v_stride, a.n_kv, a.heads, a.head_dim, kt + keys);
        avx512::attention_shared(a, kt, kt + keys);
        return;
    }
    // Many queries (the encoder): per head, scores by one matrix product,
    // softmax, then the weighted values by another.
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    // One score matrix is reused by all heads, so the heads run in turn.
    scratch.scores.resize(static_cast<std::size_t>(a.n_q) * a.n_kv);
    for (int h = 0; h < a.heads; ++h) {
        const int off = h * a.head_dim;
        MatmulShape qk;
        qk.m = a.n_q, qk.n = a.n_kv, qk.k = a.head_dim;
        qk.a_rs = a.q_stride, qk.a_cs = 1;
        // Swapping the strides presents the keys transposed without copying them: dimension d of
        // key j is at d + j * k_stride.
        qk.b_rs = 1, qk.b_cs = a.k_stride;
        qk.c_rs = a.n_kv, qk.c_cs = 1;
        mm.f32(qk, a.q + off, a.k + off, scratch.scores.data());
        // The softmax applies the 1 / sqrt(head_dim) factor, so the product above is left
        // unscaled.
        softmax(scratch.scores.data(), a.n_q, a.n_kv, scale);
        MatmulShape pv = MatmulShape::nn(a.n_q, a.head_dim, a.n_kv, a.n_kv, a.v_stride, a.out_stride);
        mm.f32(pv, scratch.scores.data(), a.v + off, a.out + off);
    }
}

// Rounds up to whole tiles of 64 keys: 64 stays 64, 100 becomes 128.
int shared_keys_padded(int n_kv) {
    return (n_kv + 63) / 64 * 64;
}

std::size_t shared_keys_size(int n_kv, int heads, int head_dim) {
    return static_cast<std::size_t>(heads) * head_dim * shared_keys_padded(n_kv);
}

// The order is head, tile of 64 keys, dimension, key, so one dimension of 64 keys is contiguous.
// With n_kv 100 and head_dim 64, head 1, key 70, dimension 2 is at (128 + 64) * 64 + 2 * 64 + 6 =
// 12422. The plain layout and attention code both rely on this formula.
std::size_t shared_key_offset(int n_kv, int head_dim, int h, int j, int x) {
    return (static_cast<std::size_t>(h) * shared_keys_padded(n_kv) + static_cast<std::size_t>(j / 64) * 64) * head_dim +
           static_cast<std::size_t>(x) * 64 + j % 64;
}

void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt) {
    if (cpu_features().avx512 && head_dim % 16 == 0) {
        avx512::layout_shared_keys(k, k_stride, n_kv, heads, head_dim, kt);
        return;
    }
    plain::layout_shared_keys(k, k_stride, n_kv, heads, head_dim, kt);
}

}  // namespace cpu

namespace plain {

void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt) {
    const int tiles = cpu::shared_keys_padded(n_kv) / 64;
    parallel_for(heads * tiles, static_cast<std::size_t>(n_kv) * heads * head_dim >= PARALLEL_MIN, [&](int ht) {
        // Each task fills one tile of one head. With 100 keys there are 2 tiles per head, so task
        // 3 is head 1, keys 64 to 99, and n is 36.
        const int h = ht / tiles, j0 = ht % tiles * 64;
        float* tile = kt + cpu::shared_key_offset(n_kv, head_dim, h, j0, 0);
        const int n = std::min(64, n_kv - j0);
        for (int j = 0; j < n; ++j) {
            const float* kj = k + (j0 + j) * k_stride + h * head_dim;
            for (int x = 0; x < head_dim; ++x) tile[x * 64 + j] = kj[x];
        }
        // Gives the unused places of a short last tile a defined value; a full tile has none to
        // fill.
        for (int x = 0; x < head_dim; ++x) std::fill(tile + x * 64 + n, tile + x * 64 + 64, 0.0f);
    });
}

}  // namespace plain

namespace cpu {

// The four bf16 functions below forward without a check or fallback, so call them only when this
// is true. The size functions take no head_dim because it is fixed at 64.
bool shared_bf16_supported(int head_dim) {
    return cpu_features().avx512 && cpu_features().bf16 && head_dim == 64;
}

std::size_t shared_bf16_keys_words(int n_kv, int heads) {
    return avx512::shared_bf16_keys_words(n_kv, heads);
}

std::size_t shared_bf16_values_words(int n_kv, int heads) {
    return avx512::shared_bf16_values_words(n_kv, heads);
}

void layout_shared_bf16(const float* kt, const float* vh, int n_kv, int heads, std::uint32_t* kw, std::uint32_t* vw) {
    avx512::layout_shared_bf16(kt, vh, n_kv, heads, kw, vw);
}

void attention_shared_bf16(const AttentionArgs& a, const std::uint32_t* kw, const std::uint32_t* vw) {
    avx512::attention_shared_bf16(a, kw, vw);
}

// Gathers each head's values into one run, key after key, with neither the padding nor the
// transposition the keys get. With n_kv 100 and head_dim 64, key 2 of head 1 starts at 102 * 64 =
// 6528.
void layout_shared_values(const float* v, std::int64_t v_stride, int n_kv, int heads, int head_dim, float* vh) {
#pragma omp parallel for if (static_cast <std::size_t>(n_kv) * heads * head_dim >= PARALLEL_MIN)
    for (int h = 0; h < heads; ++h)
        for (int j = 0; j < n_kv; ++j)
            std::memcpy(vh + (static_cast<std::size_t>(h) * n_kv + j) * head_dim, v + j * v_stride + h * head_dim,
                        sizeof(float) * head_dim);
}

// Both versions read the same layouts, so prepared keys and values do not depend on which one
// runs.
void attention_shared(const AttentionArgs& a, const float* kt, const float* vh) {
    if (cpu_features().avx512 && avx512::attention_shared_supported(a))
        avx512::attention_shared(a, kt, vh);
    else
        plain::attention_shared(a, kt, vh);
}

void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh) {
    if (cpu_features().avx512 && avx512::attention_shared_supported(a))
        avx512::attention_shared_half(a, kt, vh);
    else
        plain::attention_shared_half(a, kt, vh);
}

void to_half(const float* x, std::size_t n, std::uint16_t* out) {
    if (cpu_features().avx512) {
        avx512::to_half(x, n, out);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = float_to_half(x[i]);
}

// Reorders weights from [out][in][3] to [out][3][in], the order in which conv1d lays out its input
// windows. With 80 input channels, output 1, input 2, tap 1 moves from index 247 to 322.
std::vector<float> conv1d_prepare_weight(const float* weight, int out_channels, int in_channels) {
    std::vector<float> w(static_cast<std::size_t>(out_channels) * 3 * in_channels);
    for (int o = 0; o < out_channels; ++o)
        for (int c = 0; c < in_channels; ++c)
            for (int j = 0; j < 3; ++j)
                w[(static_cast<std::size_t>(o) * 3 + j) * in_channels + c] =
                    weight[(static_cast<std::size_t>(o) * in_channels + c) * 3 + j];
    return w;
}

// Copies the three input frames under each output step into one row, which turns the convolution
// into a single matrix product. a.weight must already be in the order conv1d_prepare_weight
// produces.
void conv1d(MatmulEngine& mm, KernelScratch& scratch, const Conv1dArgs& a) {
    const int t_out = conv1d_out_time(a.time, a.stride);
    const std::size_t row = static_cast<std::size_t>(3) * a.in_channels;
    resize_huge(scratch.columns, static_cast<std::size_t>(t_out) * row);
    float* cols = scratch.columns.data();
#pragma omp parallel for if (static_cast <std::size_t>(t_out) * row >= PARALLEL_MIN)
    for (int t = 0; t < t_out; ++t)
        for (int j = 0; j < 3; ++j) {
            // The window is centred on frame stride * t. Frames outside the input count as zeros:
            // with time 4 and stride 1, step 0 reads frames -1, 0, 1 and step 3 reads 2, 3, 4,
            // where -1 and 4 are zero-filled.
            const int ti = a.stride * t + j - 1;
            float* dst = cols + t * row + static_cast<std::size_t>(j) * a.in_channels;
            if (ti < 0 || ti >= a.time)
                std::memset(dst, 0, sizeof(float) * a.in_channels);
            else
                std::memcpy(dst, a.x + static_cast<std::size_t>(ti) * a.in_channels, sizeof(float) * a.in_channels);
        }
    mm.f32(MatmulShape::nt(t_out, a.out_channels, static_cast<std::int64_t>(row), static_cast<std::int64_t>(row),
                           static_cast<std::int64_t>(row), a.out_channels),
           cols, a.weight, a.y, a.bias);
}

}  // namespace cpu

}  // namespace tellwise::whisper
