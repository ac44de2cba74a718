// Every function in this file is compiled for AVX-512 (with VNNI and BF16)
// by the target pragma below, and runs only after cpu_features() said so.
// Standard headers come first, outside the pragma, so that no inline
// library code is compiled for these extensions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/parallel.h"

#pragma GCC push_options
// GCC 12 flags the deliberately undefined vectors inside its own masked
// intrinsics as maybe-uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx512bf16,fma,f16c")

#include "whisper/internal/kernels/avx512_math.h"

namespace tellwise::whisper::avx512 {

namespace {

constexpr std::size_t PARALLEL_MIN = 1 << 15;
constexpr int MAX_ROWS = 6;

inline int min_int(int a, int b) {
    return a < b ? a : b;
}

// The weight panels and the decoder's cross-attention keys and values are
// read as long sequential streams from memory. With a beam's five rows the
// loops compute long enough between loads that the hardware prefetcher
// alone leaves the memory bus idle part of the time; asking for the lines
// this far ahead keeps it busy (measured: beam-5 steps 10-15% faster, one
// row unchanged). For the int8 panels, which now lie on huge pages, 8 KB
// ahead measured better still: the products of five rows lost a quarter
// of their extra time over one row, and one row gained a few percent.
constexpr int PANEL_AHEAD = 4096, S8_PANEL_AHEAD = 8192, ATTENTION_AHEAD = 8192;

// dst[c * dst_stride + r] = src[r * src_stride + c] for a 16 x 16 block:
// row-wise loads, the transpose in registers, row-wise stores (a scalar
// loop stores with a stride and was a tenth of the encoder's attention).
inline void transpose16(const float* src, std::int64_t src_stride, float* dst, std::int64_t dst_stride) {
    __m512 r[16], t[16];
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_ps(src + i * src_stride);
    for (int i = 0; i < 8; ++i) {  // per 128-bit lane: pairs of rows interleaved
        t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int g = 0; g < 4; ++g) {  // per lane: four rows of one column
        r[4 * g] = _mm512_shuffle_ps(t[4 * g], t[4 * g + 2], 0x44);
        r[4 * g + 1] = _mm512_shuffle_ps(t[4 * g], t[4 * g + 2], 0xEE);
        r[4 * g + 2] = _mm512_shuffle_ps(t[4 * g + 1], t[4 * g + 3], 0x44);
        r[4 * g + 3] = _mm512_shuffle_ps(t[4 * g + 1], t[4 * g + 3], 0xEE);
    }
    for (int c = 0; c < 4; ++c) {  // lanes gathered across the four groups
        const __m512 v = _mm512_shuffle_f32x4(r[c], r[4 + c], 0x88), w = _mm512_shuffle_f32x4(r[c], r[4 + c], 0xDD);
        const __m512 v2 = _mm512_shuffle_f32x4(r[8 + c], r[12 + c], 0x88),
                     w2 = _mm512_shuffle_f32x4(r[8 + c], r[12 + c], 0xDD);
        _mm512_storeu_ps(dst + c * dst_stride, _mm512_shuffle_f32x4(v, v2, 0x88));
        _mm512_storeu_ps(dst + (4 + c) * dst_stride, _mm512_shuffle_f32x4(w, w2, 0x88));
        _mm512_storeu_ps(dst + (8 + c) * dst_stride, _mm512_shuffle_f32x4(v, v2, 0xDD));
        _mm512_storeu_ps(dst + (12 + c) * dst_stride, _mm512_shuffle_f32x4(w, w2, 0xDD));
    }
}

// Keys j0 .. j0 + n - 1 (n <= 64) of one head, `dims` wide (a multiple of
// 16), transposed: dimension x of key j0 + j to dst[x * dst_stride + j].
inline void transpose_keys(const float* k, std::int64_t k_stride, int n, int dims, float* dst,
                           std::int64_t dst_stride) {
    const int whole = n / 16 * 16;
    for (int j = 0; j < whole; j += 16)
        for (int x = 0; x < dims; x += 16)
            transpose16(k + j * k_stride + x, k_stride, dst + x * dst_stride + j, dst_stride);
    for (int j = whole; j < n; ++j)
        for (int x = 0; x < dims; ++x) dst[x * dst_stride + j] = k[j * k_stride + x];
}

// Prefetches the LINES cache lines that start `ahead` bytes after p.
template <int LINES>
inline void prefetch_ahead(const void* p, int ahead) {
    const char* at = static_cast<const char*>(p) + ahead;
    for (int i = 0; i < LINES; ++i) _mm_prefetch(at + 64 * i, _MM_HINT_T0);
}

// The first ATTENTION_AHEAD bytes of a stream (of `bytes`) that the next
// loop reads: its own prefetches start that far ahead, so without this its
// first lines would be waits on memory. Called before a stretch of
// arithmetic (the softmax between a head's keys and its values), which
// then runs while they arrive.
inline void prefetch_first(const void* p, std::size_t bytes) {
    const char* at = static_cast<const char*>(p);
    const std::size_t n = bytes < static_cast<std::size_t>(ATTENTION_AHEAD) ? bytes : ATTENTION_AHEAD;
    for (std::size_t i = 0; i < n; i += 64) _mm_prefetch(at + i, _MM_HINT_T0);
}

// A panel's per-column data (`width` 4-byte values, or none when p is
// null), which its epilogue reads once the sums are done: asked for when
// the sums start, so that it is not a wait on memory then.
inline void prefetch_columns(const void* p, int width) {
    if (!p) return;
    const char* at = static_cast<const char*>(p);
    for (int b = 0; b < width * 4; b += 64) _mm_prefetch(at + b, _MM_HINT_T0);
}

// v = acc + bias, then the epilogue, for 16 outputs (masked at the edge).
inline void finish16(__m512 v, const float* bias, float* y, __mmask16 m, Epilogue e) {
    if (bias) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, bias));
    switch (e) {
        case Epilogue::STORE:
            break;
        case Epilogue::GELU:
            v = gelu_ps(v);
            break;
        case Epilogue::ADD:
            v = _mm512_add_ps(_mm512_maskz_loadu_ps(m, y), v);
            break;
        case Epilogue::GELU_ADD:
            v = _mm512_add_ps(_mm512_maskz_loadu_ps(m, y), gelu_ps(v));
            break;
    }
    _mm512_mask_storeu_ps(y, m, v);
}

// Register blocks of up to six rows by 64 columns keep their accumulators
// in named variables, row r in a<r>0..a<r>3: GCC keeps an array of vectors
// this large in memory and spills it on every step of the loop (it made
// the five-row products cost twice the one-row ones). TW_ROW_FMA adds
// TW_SCALAR(r) times w0..w3 to row r for the rows below R.
#define TW_FOR_ROWS(X) X(0) X(1) X(2) X(3) X(4) X(5)
#define TW_ZERO_PS(r) \
    [[maybe_unused]] __m512 a##r##0 = _mm512_setzero_ps(), a##r##1 = a##r##0, a##r##2 = a##r##0, a##r##3 = a##r##0;
#define TW_ROW_FMA(r)                                  \
    if constexpr (R > r) {                             \
        const __m512 b = _mm512_set1_ps(TW_SCALAR(r)); \
        a##r##0 = _mm512_fmadd_ps(b, w0, a##r##0);     \
        a##r##1 = _mm512_fmadd_ps(b, w1, a##r##1);     \
        a##r##2 = _mm512_fmadd_ps(b, w2, a##r##2);     \
        a##r##3 = _mm512_fmadd_ps(b, w3, a##r##3);     \
    }
// f(std::integral_constant<int, R>) for the register block of R = rows
// (1 .. 6) rows, so that each R gets its own unrolled kernel.
template <class F, int... R>
void with_rows(int rows, F&& f, std::integer_sequence<int, R...>) {
    ((rows == R + 1 ? (f(std::integral_constant<int, R + 1>{}), true) : false) || ...);
}

template <class F>
void with_rows(int rows, F&& f) {
    with_rows(rows < 1 ? 1 : rows > 6 ? 6 : rows, f, std::make_integer_sequence<int, 6>{});
}

// The products' sums leave the registers through TW_SAVE_SUMS, a
// fixed-size store to sums[r][0..3]: indexing the accumulators in an edge
// loop would make the compiler keep them all in memory.
inline void store_vec(float* p, __m512 v) {
    _mm512_store_ps(p, v);
}
inline void store_vec(std::int32_t* p, __m512i v) {
    _mm512_store_si512(p, v);
}
#define TW_SAVE_SUMS(r)                 \
    if constexpr (R > r) {              \
        store_vec(sums[r][0], a##r##0); \
        store_vec(sums[r][1], a##r##1); \
        store_vec(sums[r][2], a##r##2); \
        store_vec(sums[r][3], a##r##3); \
    }
// TW_ROW_DOT adds to row r the bfloat16 pair products of the 32-bit word
// TW_WORD(r) (a pair of row r's operands) with w0..w3 (pairs too).
#define TW_ROW_DOT(r)                                                                                   \
    if constexpr (R > r) {                                                                              \
        const __m512bh b = reinterpret_cast<__m512bh>(_mm512_set1_epi32(static_cast<int>(TW_WORD(r)))); \
        a##r##0 = _mm512_dpbf16_ps(a##r##0, b, reinterpret_cast<__m512bh>(w0));                         \
        a##r##1 = _mm512_dpbf16_ps(a##r##1, b, reinterpret_cast<__m512bh>(w1));                         \
        a##r##2 = _mm512_dpbf16_ps(a##r##2, b, reinterpret_cast<__m512bh>(w2));                         \
        a##r##3 = _mm512_dpbf16_ps(a##r##3, b, reinterpret_cast<__m512bh>(w3));                         \
    }
// Attention blocks: TW_SAVE_SCORES stores row r's scores of keys j0 ..
// j0 + 63 to s + r * n_pad and folds those below n_kv (masks m) into
// row_max[r]; TW_SAVE_SCALED stores row r times norm[r] to
// out + r * ldo.
#define TW_SAVE_SCORES(r)                                                       \
    if constexpr (R > r) {                                                      \
        float* sr = s + static_cast<std::size_t>(r) * n_pad + j0;               \
        _mm512_storeu_ps(sr, a##r##0), _mm512_storeu_ps(sr + 16, a##r##1);      \
        _mm512_storeu_ps(sr + 32, a##r##2), _mm512_storeu_ps(sr + 48, a##r##3); \
        const __m512 none = _mm512_set1_ps(-INFINITY);                          \
        __m512 mx = _mm512_mask_max_ps(none, m[0], none, a##r##0);              \
        mx = _mm512_mask_max_ps(mx, m[1], mx, a##r##1);                         \
        mx = _mm512_mask_max_ps(mx, m[2], mx, a##r##2);                         \
        mx = _mm512_mask_max_ps(mx, m[3], mx, a##r##3);                         \
        row_max[r] = std::max(row_max[r], _mm512_reduce_max_ps(mx));            \
    }
#define TW_SAVE_SCALED(r)                                    \
    if constexpr (R > r) {                                   \
        const __m512 k = _mm512_set1_ps(norm[r]);            \
        float* o = out + r * ldo;                            \
        _mm512_storeu_ps(o, _mm512_mul_ps(a##r##0, k));      \
        _mm512_storeu_ps(o + 16, _mm512_mul_ps(a##r##1, k)); \
        _mm512_storeu_ps(o + 32, _mm512_mul_ps(a##r##2, k)); \
        _mm512_storeu_ps(o + 48, _mm512_mul_ps(a##r##3, k)); \
    }
static_assert(MAX_ROWS == 6, "TW_FOR_ROWS names one accumulator row per product row");

// The masks of the four vectors of a 64-key tile whose first `left` keys
// are real (none when left <= 0).
inline void tile_masks(int left, __mmask16* m) {
    for (int c = 0; c < 4; ++c) m[c] = left - 16 * c <= 0 ? static_cast<__mmask16>(0) : tail_mask(left - 16 * c);
}

template <int R>
void f32_panel(const float* panel, int K, const float* x, std::int64_t ldx, const float* bias, float* y,
               std::int64_t ldy, int n0, int width, Epilogue e) {
    TW_FOR_ROWS(TW_ZERO_PS)
    for (int k = 0; k < K; ++k) {
        const float* w = panel + static_cast<std::size_t>(k) * 64;
        prefetch_ahead<4>(w, PANEL_AHEAD);
        const __m512 w0 = _mm512_loadu_ps(w), w1 = _mm512_loadu_ps(w + 16), w2 = _mm512_loadu_ps(w + 32),
                     w3 = _mm512_loadu_ps(w + 48);
#define TW_SCALAR(r) x[r * ldx + k]
        TW_FOR_ROWS(TW_ROW_FMA)
#undef TW_SCALAR
    }
    alignas(64) float sums[R][4][16];
    TW_FOR_ROWS(TW_SAVE_SUMS)
    for (int c = 0; c < 4; ++c) {
        const int left = width - 16 * c;
        if (left <= 0) break;
        const __mmask16 m = tail_mask(left);
        for (int r = 0; r < R; ++r)
            finish16(_mm512_load_ps(sums[r][c]), bias ? bias + n0 + 16 * c : nullptr, y + r * ldy + n0 + 16 * c, m, e);
    }
}

template <int R>
void s8_panel(const std::int8_t* panel, const std::int32_t* comp, int K4, const std::uint8_t* xu, std::int64_t ldx,
              const float* xs, const float* ws, const float* bias, float* y, std::int64_t ldy, int n0, int width,
              Epilogue e) {
    const __m512i z = _mm512_setzero_si512();
#define TW_DECL(r) [[maybe_unused]] __m512i a##r##0 = z, a##r##1 = z, a##r##2 = z, a##r##3 = z;
    TW_FOR_ROWS(TW_DECL)
#undef TW_DECL
    for (int q = 0; q < K4 / 4; ++q) {
        const std::int8_t* w = panel + static_cast<std::size_t>(q) * 256;
        prefetch_ahead<4>(w, S8_PANEL_AHEAD);
        const __m512i w0 = _mm512_loadu_si512(w), w1 = _mm512_loadu_si512(w + 64), w2 = _mm512_loadu_si512(w + 128),
                      w3 = _mm512_loadu_si512(w + 192);
#define TW_STEP(r)                                        \
    if constexpr (R > r) {                                \
        std::int32_t quad;                                \
        __builtin_memcpy(&quad, xu + r * ldx + 4 * q, 4); \
        const __m512i b = _mm512_set1_epi32(quad);        \
        a##r##0 = _mm512_dpbusd_epi32(a##r##0, b, w0);    \
        a##r##1 = _mm512_dpbusd_epi32(a##r##1, b, w1);    \
        a##r##2 = _mm512_dpbusd_epi32(a##r##2, b, w2);    \
        a##r##3 = _mm512_dpbusd_epi32(a##r##3, b, w3);    \
    }
        TW_FOR_ROWS(TW_STEP)
#undef TW_STEP
    }
    alignas(64) std::int32_t sums[R][4][16];
    TW_FOR_ROWS(TW_SAVE_SUMS)
    for (int c = 0; c < 4; ++c) {
        const int left = width - 16 * c;
        if (left <= 0) break;
        const __mmask16 m = tail_mask(left);
        const __m512i cp = _mm512_loadu_si512(comp + 16 * c);
        // Masked lanes divide by one, not by zero.
        const __m512 wsc = _mm512_mask_loadu_ps(_mm512_set1_ps(1.0f), m, ws + n0 + 16 * c);
        for (int r = 0; r < R; ++r) {
            const __m512 a = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_load_si512(sums[r][c]), cp));
            const __m512 v = _mm512_div_ps(_mm512_mul_ps(a, _mm512_set1_ps(1.0f / xs[r])), wsc);
            finish16(v, bias ? bias + n0 + 16 * c : nullptr, y + r * ldy + n0 + 16 * c, m, e);
        }
    }
}

}  // namespace

void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e) {
    const int panels = w.panels(), K = w.k;
    parallel_for(panels, static_cast<std::size_t>(panels) * 64 * K * rows >= PARALLEL_MIN, [&](int pi) {
        const float* panel = w.data.data() + static_cast<std::size_t>(pi) * K * 64;
        const int width = min_int(64, w.n - pi * 64), n0 = pi * 64;
        prefetch_columns(bias ? bias + n0 : nullptr, width);
        for (int r0 = 0; r0 < rows; r0 += MAX_ROWS) {
            const float* xr = x + r0 * ldx;
            float* yr = y + r0 * ldy;
            with_rows(min_int(MAX_ROWS, rows - r0), [&](auto rows_c) {
                f32_panel<decltype(rows_c)::value>(panel, K, xr, ldx, bias, yr, ldy, n0, width, e);
            });
        }
    });
}

void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e) {
    const int panels = w.panels(), K4 = w.k4;
    parallel_for(panels, static_cast<std::size_t>(panels) * 64 * K4 * rows >= PARALLEL_MIN, [&](int pi) {
        const std::int8_t* panel = w.data.data() + static_cast<std::size_t>(pi) * K4 * 64;
        const std::int32_t* comp = w.compensation.data() + static_cast<std::size_t>(pi) * 64;
        const int width = min_int(64, w.n - pi * 64), n0 = pi * 64;
        prefetch_columns(comp, width);
        prefetch_columns(w_scales + n0, width);
        prefetch_columns(bias ? bias + n0 : nullptr, width);
        for (int r0 = 0; r0 < rows; r0 += MAX_ROWS) {
            const std::uint8_t* xr = xu + r0 * ldx;
            const float* xs = x_scales + r0;
            float* yr = y + r0 * ldy;
            with_rows(min_int(MAX_ROWS, rows - r0), [&](auto rows_c) {
                s8_panel<decltype(rows_c)::value>(panel, comp, K4, xr, ldx, xs, w_scales, bias, yr, ldy, n0, width, e);
            });
        }
    });
}

namespace {

inline float reduce_max(__m512 v) {
    return _mm512_reduce_max_ps(v);
}
inline float reduce_add(__m512 v) {
    return _mm512_reduce_add_ps(v);
}

// x[j] = e^(scale * (x[j] - max)) for the first n values; returns their sum.
inline float exp_row(float* x, int n, float scale, float row_max) {
    const __m512 shift = _mm512_set1_ps(row_max * scale), sc = _mm512_set1_ps(scale);
    __m512 sum = _mm512_setzero_ps();
    for (int c = 0; c < n; c += 16) {
        const __mmask16 m = tail_mask(n - c);
        const __m512 e = exp_ps(_mm512_sub_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + c), sc), shift));
        sum = _mm512_mask_add_ps(sum, m, sum, e);
        _mm512_mask_storeu_ps(x + c, m, e);
    }
    return _mm512_reduce_add_ps(sum);
}

void softmax_row(float* x, int cols, float scale) {
    __m512 mx = _mm512_set1_ps(-INFINITY);
    for (int c = 0; c < cols; c += 16) {
        const __mmask16 m = tail_mask(cols - c);
        mx = _mm512_mask_max_ps(mx, m, mx, _mm512_maskz_loadu_ps(m, x + c));
    }
    const __m512 inv = _mm512_set1_ps(1.0f / exp_row(x, cols, scale, reduce_max(mx)));
    for (int c = 0; c < cols; c += 16) {
        const __mmask16 m = tail_mask(cols - c);
        _mm512_mask_storeu_ps(x + c, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + c), inv));
    }
}

}  // namespace

void softmax(float* x, int rows, int cols, float scale) {
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN,
                 [&](int r) { softmax_row(x + static_cast<std::size_t>(r) * cols, cols, scale); });
}

// Four independent maxima and sums in the loops over a vocabulary row: one
// chain would wait on each instruction's latency.
float max_value(const float* x, int n) {
    const int whole = n / 64 * 64;
    __m512 m0 = _mm512_set1_ps(-INFINITY), m1 = m0, m2 = m0, m3 = m0;
    for (int c = 0; c < whole; c += 64) {
        m0 = _mm512_max_ps(m0, _mm512_loadu_ps(x + c));
        m1 = _mm512_max_ps(m1, _mm512_loadu_ps(x + c + 16));
        m2 = _mm512_max_ps(m2, _mm512_loadu_ps(x + c + 32));
        m3 = _mm512_max_ps(m3, _mm512_loadu_ps(x + c + 48));
    }
    for (int c = whole; c < n; c += 16) {
        const __mmask16 m = tail_mask(n - c);
        m0 = _mm512_mask_max_ps(m0, m, m0, _mm512_maskz_loadu_ps(m, x + c));
    }
    return reduce_max(_mm512_max_ps(_mm512_max_ps(m0, m1), _mm512_max_ps(m2, m3)));
}

float sum_exp(const float* x, int n, float top) {
    const int whole = n / 64 * 64;
    const __m512 shift = _mm512_set1_ps(top);
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int c = 0; c < whole; c += 64) {
        s0 = _mm512_add_ps(s0, exp_ps(_mm512_sub_ps(_mm512_loadu_ps(x + c), shift)));
        s1 = _mm512_add_ps(s1, exp_ps(_mm512_sub_ps(_mm512_loadu_ps(x + c + 16), shift)));
        s2 = _mm512_add_ps(s2, exp_ps(_mm512_sub_ps(_mm512_loadu_ps(x + c + 32), shift)));
        s3 = _mm512_add_ps(s3, exp_ps(_mm512_sub_ps(_mm512_loadu_ps(x + c + 48), shift)));
    }
    for (int c = whole; c < n; c += 16) {
        const __mmask16 m = tail_mask(n - c);
        s0 = _mm512_mask_add_ps(s0, m, s0, exp_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + c), shift)));
    }
    return reduce_add(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
}

void subtract(const float* x, int n, float c, float* out) {
    const __m512 v = _mm512_set1_ps(c);
    for (int i = 0; i < n; i += 16) {
        const __mmask16 m = tail_mask(n - i);
        _mm512_mask_storeu_ps(out + i, m, _mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), v));
    }
}

void log_softmax(const float* x, int n, float* out) {
    const float top = max_value(x, n);
    subtract(x, n, top + std::log(sum_exp(x, n, top)), out);
}

int first_above(const float* x, int from, int n, float shift, float base, float threshold) {
    const __m512 s = _mm512_set1_ps(shift), b = _mm512_set1_ps(base), th = _mm512_set1_ps(threshold);
    auto hits = [&](int t, __mmask16 m) {
        const __m512 score = _mm512_add_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + t), s), b);
        return _mm512_mask_cmp_ps_mask(m, score, th, _CMP_NLE_UQ);
    };
    // Almost every vector is a miss: four of them per test and branch scan
    // a beam's rows some three times faster than one.
    int t = from;
    for (; t + 64 <= n; t += 64) {
        const __mmask16 h0 = hits(t, 0xFFFF), h1 = hits(t + 16, 0xFFFF), h2 = hits(t + 32, 0xFFFF),
                        h3 = hits(t + 48, 0xFFFF);
        if ((h0 | h1 | h2 | h3) == 0) continue;
        if (h0) return t + __builtin_ctz(h0);
        if (h1) return t + 16 + __builtin_ctz(h1);
        if (h2) return t + 32 + __builtin_ctz(h2);
        return t + 48 + __builtin_ctz(h3);
    }
    for (; t < n; t += 16)
        if (const __mmask16 h = hits(t, tail_mask(n - t))) return t + __builtin_ctz(h);
    return n;
}

void layer_norm(const float* x, int rows, int cols, const float* gamma, const float* beta, float eps, float* y) {
    parallel_for(rows, static_cast<std::size_t>(rows) * cols >= PARALLEL_MIN, [&](int r) {
        const float* xr = x + static_cast<std::size_t>(r) * cols;
        float* yr = y + static_cast<std::size_t>(r) * cols;
        __m512 sum = _mm512_setzero_ps();
        for (int c = 0; c < cols; c += 16) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(tail_mask(cols - c), xr + c));
        const float mean_s = reduce_add(sum) / static_cast<float>(cols);
        const __m512 mean = _mm512_set1_ps(mean_s);
        __m512 sq = _mm512_setzero_ps();
        for (int c = 0; c < cols; c += 16) {
            const __mmask16 m = tail_mask(cols - c);
            const __m512 d = _mm512_maskz_sub_ps(m, _mm512_maskz_loadu_ps(m, xr + c), mean);
            sq = _mm512_fmadd_ps(d, d, sq);
        }
        const __m512 inv = _mm512_set1_ps(1.0f / std::sqrt(reduce_add(sq) / static_cast<float>(cols) + eps));
        for (int c = 0; c < cols; c += 16) {
            const __mmask16 m = tail_mask(cols - c);
            const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, xr + c), mean), inv);
            _mm512_mask_storeu_ps(
                yr + c, m, _mm512_fmadd_ps(d, _mm512_maskz_loadu_ps(m, gamma + c), _mm512_maskz_loadu_ps(m, beta + c)));
        }
    });
}

void gelu(float* x, std::size_t n) {
    const std::size_t blocks = (n + 15) / 16;
    parallel_for(blocks, n >= PARALLEL_MIN, [&](std::size_t b) {
        const std::size_t i = b * 16;
        const __mmask16 m = tail_mask(static_cast<int>(n - i < 16 ? n - i : 16));
        _mm512_mask_storeu_ps(x + i, m, gelu_ps(_mm512_maskz_loadu_ps(m, x + i)));
    });
}

bool attention_rows_supported(const AttentionArgs& a) {
    return a.head_dim % 16 == 0 && a.head_dim <= 128;
}

namespace {

// One query row of one head, for any head_dim (attention_query below
// serves the 64 of every Whisper size). The key and value rows of one head
// are far apart (the cache holds whole rows of all heads), so the rows a
// few steps ahead are asked for early.
void attention_row(const AttentionArgs& a, int h, int i, float scale, float* ps) {
    const int dv = a.head_dim / 16;
    constexpr int AHEAD = 4;
    const int off = h * a.head_dim;
    const int visible = a.causal_offset >= 0 ? min_int(a.n_kv, a.causal_offset + i + 1) : a.n_kv;
    auto prefetch_row = [&](const float* row) {
        for (int v = 0; v < dv; ++v) _mm_prefetch(reinterpret_cast<const char*>(row + 16 * v), _MM_HINT_T0);
    };
    for (int j = 0; j < min_int(AHEAD, visible); ++j) prefetch_row(key_row(a, j) + off);
    __m512 q[8];
    for (int v = 0; v < dv; ++v) q[v] = _mm512_loadu_ps(a.q + i * a.q_stride + off + 16 * v);
    float mx = -INFINITY;
    for (int j = 0; j < visible; ++j) {
        if (j + AHEAD < visible)
            prefetch_row(key_row(a, j + AHEAD) + off);
        else if (j + AHEAD - visible < visible)
            prefetch_row(value_row(a, j + AHEAD - visible) + off);
        const float* kj = key_row(a, j) + off;
        __m512 acc = _mm512_mul_ps(q[0], _mm512_loadu_ps(kj));
        for (int v = 1; v < dv; ++v) acc = _mm512_fmadd_ps(q[v], _mm512_loadu_ps(kj + 16 * v), acc);
        ps[j] = reduce_add(acc) * scale;
        mx = ps[j] > mx ? ps[j] : mx;
    }
    const float inv = 1.0f / exp_row(ps, visible, 1.0f, mx);
    __m512 o[8];
    for (int v = 0; v < dv; ++v) o[v] = _mm512_setzero_ps();
    for (int j = 0; j < visible; ++j) {
        if (j + AHEAD < visible) prefetch_row(value_row(a, j + AHEAD) + off);
        const __m512 w = _mm512_set1_ps(ps[j] * inv);
        const float* vj = value_row(a, j) + off;
        for (int v = 0; v < dv; ++v) o[v] = _mm512_fmadd_ps(w, _mm512_loadu_ps(vj + 16 * v), o[v]);
    }
    float* out = a.out + i * a.out_stride + off;
    for (int v = 0; v < dv; ++v) _mm512_storeu_ps(out + 16 * v, o[v]);
}

// Query row i against heads [h0, h1) for head_dim 64: attention_row's
// sums in its order, but the loops go position by position over whole rows
// of the cache (where a position's keys of all heads lie side by side):
// one sequential stream per matrix, which the prefetchers follow, instead
// of a strided pass per head that waited on memory every few positions.
// `ps` holds (h1 - h0) rows of ldp scores.
void attention_query(const AttentionArgs& a, int i, int h0, int h1, float scale, float* ps, std::int64_t ldp) {
    constexpr int AHEAD = 2;  // positions
    const int visible = a.causal_offset >= 0 ? min_int(a.n_kv, a.causal_offset + i + 1) : a.n_kv;
    const int c0 = h0 * 64, c1 = h1 * 64;
    auto prefetch_row = [&](const float* row) {
        for (int c = c0; c < c1; c += 16) _mm_prefetch(reinterpret_cast<const char*>(row + c), _MM_HINT_T0);
    };
    for (int j = 0; j < min_int(AHEAD, visible); ++j) prefetch_row(key_row(a, j));
    const float* q = a.q + i * a.q_stride;
    for (int j = 0; j < visible; ++j) {
        if (j + AHEAD < visible)
            prefetch_row(key_row(a, j + AHEAD));
        else if (j + AHEAD - visible < visible)
            prefetch_row(value_row(a, j + AHEAD - visible));
        const float* kj = key_row(a, j);
        for (int h = h0; h < h1; ++h) {
            const float *qh = q + h * 64, *kh = kj + h * 64;
            __m512 acc = _mm512_mul_ps(_mm512_loadu_ps(qh), _mm512_loadu_ps(kh));
            for (int v = 1; v < 4; ++v)
                acc = _mm512_fmadd_ps(_mm512_loadu_ps(qh + 16 * v), _mm512_loadu_ps(kh + 16 * v), acc);
            ps[(h - h0) * ldp + j] = reduce_add(acc) * scale;
        }
    }
    for (int h = h0; h < h1; ++h) {
        float* p = ps + (h - h0) * ldp;
        float mx = -INFINITY;
        for (int j = 0; j < visible; ++j) mx = p[j] > mx ? p[j] : mx;
        const float inv = 1.0f / exp_row(p, visible, 1.0f, mx);
        for (int j = 0; j < visible; ++j) p[j] *= inv;
    }
    float* out = a.out + i * a.out_stride;
    for (int c = c0; c < c1; c += 16) _mm512_storeu_ps(out + c, _mm512_setzero_ps());
    for (int j = 0; j < visible; ++j) {
        if (j + AHEAD < visible) prefetch_row(value_row(a, j + AHEAD));
        const float* vj = value_row(a, j);
        for (int h = h0; h < h1; ++h) {
            const __m512 w = _mm512_set1_ps(ps[(h - h0) * ldp + j]);
            for (int c = h * 64; c < h * 64 + 64; c += 16)
                _mm512_storeu_ps(out + c, _mm512_fmadd_ps(w, _mm512_loadu_ps(vj + c), _mm512_loadu_ps(out + c)));
        }
    }
}

}  // namespace

void attention_rows(const AttentionArgs& a) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    const bool worth = static_cast<std::size_t>(a.n_q) * a.heads * a.n_kv * a.head_dim >= PARALLEL_MIN * 2;
    if (a.head_dim == 64) {
        // A query's heads in one pass, or in two halves when there is work
        // enough for both threads.
        const int groups = worth && a.heads >= 2 ? 2 : 1;
        parallel_for(a.n_q * groups, worth, [&](int task) {
            const int i = task / groups, g = task % groups;
            const int h0 = a.heads * g / groups, h1 = a.heads * (g + 1) / groups;
            const std::int64_t ldp = (a.n_kv + 15) / 16 * 16;
            thread_local RawBuffer<float> p;
            p.resize(static_cast<std::size_t>(h1 - h0) * ldp);
            attention_query(a, i, h0, h1, scale, p.data(), ldp);
        });
        return;
    }
    const int pairs = a.n_q * a.heads;
    // Head-major order: the queries of one head (the hypotheses of a beam)
    // follow each other and read the same keys/values while they are cached.
    parallel_for(pairs, worth, [&](int ph) {
        const int h = ph / a.n_q, i = ph % a.n_q;
        thread_local RawBuffer<float> p;
        p.resize(static_cast<std::size_t>(a.n_kv) + 16);
        attention_row(a, h, i, scale, p.data());
    });
}

namespace {

constexpr int BLOCK_ROWS = 6;  // query rows per block: 6 x 4 accumulators
constexpr int HEAD_DIM = 64;
static_assert(BLOCK_ROWS <= 6, "TW_FOR_ROWS names six accumulator rows");

inline int padded_keys(int n_kv) {
    return (n_kv + 63) / 64 * 64;
}

inline __m512 load16(const float* p) {
    return _mm512_loadu_ps(p);
}
inline __m512 load16(const std::uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Where the keys are: dimension d of keys j0 .. j0 + 63 starts at
// kt + d * d_stride + j0 * j_stride. Both the encoder and the decoder's
// shared keys lay a head's keys out in tiles of 64 keys (d_stride 64,
// j_stride HEAD_DIM, or half that in bfloat16 pairs).
struct KeyLayout {
    std::int64_t d_stride, j_stride;
    bool from_memory;  // keys and values stream from memory: prefetch them
};

// Raw scores s[r, j] = q_r . k_j of R query rows against all keys (zero
// past n_kv), float32 or half, and each row's largest score among the
// first n_kv.
template <int R, class T>
void block_scores(const float* q, std::int64_t ldq, const T* kt, KeyLayout kl, int n_pad, int n_kv, float* s,
                  float* row_max) {
    // The maxima are kept as floats: five more vectors alive across the
    // loop would push the keys out of the registers.
    for (int r = 0; r < R; ++r) row_max[r] = -INFINITY;
    for (int j0 = 0; j0 < n_pad; j0 += 64) {
        TW_FOR_ROWS(TW_ZERO_PS)
        for (int d = 0; d < HEAD_DIM; ++d) {
            const T* k = kt + d * kl.d_stride + j0 * kl.j_stride;
            if (kl.from_memory) prefetch_ahead<sizeof(T)>(k, ATTENTION_AHEAD);
            const __m512 w0 = load16(k), w1 = load16(k + 16), w2 = load16(k + 32), w3 = load16(k + 48);
#define TW_SCALAR(r) q[r * ldq + d]
            TW_FOR_ROWS(TW_ROW_FMA)
#undef TW_SCALAR
        }
        __mmask16 m[4];
        tile_masks(n_kv - j0, m);
        TW_FOR_ROWS(TW_SAVE_SCORES)
    }
}

// out[r, :] = norm[r] * sum_j p[r, j] v_j for R rows of weights.
template <int R, class T>
void block_values(const float* p, int n_pad, int n_kv, const T* v, std::int64_t ldv, float* out, std::int64_t ldo,
                  const float* norm, bool from_memory) {
    TW_FOR_ROWS(TW_ZERO_PS)
    for (int j = 0; j < n_kv; ++j) {
        const T* vj = v + j * ldv;
        if (from_memory) prefetch_ahead<sizeof(T)>(vj, ATTENTION_AHEAD);
        const __m512 w0 = load16(vj), w1 = load16(vj + 16), w2 = load16(vj + 32), w3 = load16(vj + 48);
#define TW_SCALAR(r) p[static_cast<std::size_t>(r) * n_pad + j]
        TW_FOR_ROWS(TW_ROW_FMA)
#undef TW_SCALAR
    }
    TW_FOR_ROWS(TW_SAVE_SCALED)
}

// Scores as block_scores, from bfloat16 operands: kw holds a head's keys
// as pairs of dimensions, (k[j][2p], k[j][2p + 1]) for keys j0 .. j0 + 63
// starting at word p * kl.d_stride + j0 * kl.j_stride (tiles of 64 keys);
// qw[r][p] the same pairs of query row r.
template <int R>
void block_scores_bf16(const std::uint32_t (*qw)[HEAD_DIM / 2], const std::uint32_t* kw, KeyLayout kl, int n_pad,
                       int n_kv, float* s, float* row_max) {
    for (int r = 0; r < R; ++r) row_max[r] = -INFINITY;
    for (int j0 = 0; j0 < n_pad; j0 += 64) {
        TW_FOR_ROWS(TW_ZERO_PS)
        for (int p = 0; p < HEAD_DIM / 2; ++p) {
            const std::uint32_t* k = kw + p * kl.d_stride + j0 * kl.j_stride;
            if (kl.from_memory) prefetch_ahead<4>(k, ATTENTION_AHEAD);
            const __m512i w0 = _mm512_loadu_si512(k), w1 = _mm512_loadu_si512(k + 16), w2 = _mm512_loadu_si512(k + 32),
                          w3 = _mm512_loadu_si512(k + 48);
#define TW_WORD(r) qw[r][p]
            TW_FOR_ROWS(TW_ROW_DOT)
#undef TW_WORD
        }
        __mmask16 m[4];
        tile_masks(n_kv - j0, m);
        TW_FOR_ROWS(TW_SAVE_SCORES)
    }
}

// 64 floats as 32 bfloat16 pairs (round to nearest even), in order.
inline void to_bf16_pairs(const float* x, std::uint32_t* out) {
    for (int c = 0; c < 2; ++c) {
        const __m512bh b = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(x + 32 * c + 16), _mm512_loadu_ps(x + 32 * c));
        _mm512_storeu_si512(out + 16 * c, reinterpret_cast<__m512i>(b));
    }
}

// out[r, :] = norm[r] * sum_j p[r, j] v_j from bfloat16 operands: pw[r]
// holds row r's weights as pairs of keys (p[2i], p[2i + 1]), vw the head's
// values as word i * HEAD_DIM + x = (v[2i][x], v[2i + 1][x]).
template <int R>
void block_values_bf16(const std::uint32_t* pw, int pw_stride, int pairs, const std::uint32_t* vw, float* out,
                       std::int64_t ldo, const float* norm, bool from_memory) {
    TW_FOR_ROWS(TW_ZERO_PS)
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t* v = vw + static_cast<std::size_t>(i) * HEAD_DIM;
        if (from_memory) prefetch_ahead<4>(v, ATTENTION_AHEAD);
        const __m512i w0 = _mm512_loadu_si512(v), w1 = _mm512_loadu_si512(v + 16), w2 = _mm512_loadu_si512(v + 32),
                      w3 = _mm512_loadu_si512(v + 48);
#define TW_WORD(r) pw[r * pw_stride + i]
        TW_FOR_ROWS(TW_ROW_DOT)
#undef TW_WORD
    }
    TW_FOR_ROWS(TW_SAVE_SCALED)
}

template <int R>
void attention_block_bf16(const AttentionArgs& a, const std::uint32_t* kw, KeyLayout kl, const std::uint32_t* vw, int h,
                          int i0, float* s, float scale) {
    const int n_pad = padded_keys(a.n_kv), off = h * HEAD_DIM;
    alignas(64) std::uint32_t qw[R][HEAD_DIM / 2];
    for (int r = 0; r < R; ++r) to_bf16_pairs(a.q + (i0 + r) * a.q_stride + off, qw[r]);
    float mx[R], inv[R];
    block_scores_bf16<R>(qw, kw, kl, n_pad, a.n_kv, s, mx);
    // The weights as bfloat16 pairs of keys, written over the scores (a
    // pair is the size of one score, and each is read before it is
    // overwritten); weights past n_kv are zero.
    const int pairs = (a.n_kv + 1) / 2;
    if (kl.from_memory) prefetch_first(vw, static_cast<std::size_t>(pairs) * HEAD_DIM * 4);
    for (int r = 0; r < R; ++r) {
        float* sr = s + static_cast<std::size_t>(r) * n_pad;
        inv[r] = 1.0f / exp_row(sr, a.n_kv, scale, mx[r]);
        for (int j = a.n_kv; j < n_pad; ++j) sr[j] = 0.0f;
        auto* pw = reinterpret_cast<std::uint32_t*>(sr);
        for (int j = 0; j < n_pad; j += 32) {
            const __m512bh b = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(sr + j + 16), _mm512_loadu_ps(sr + j));
            _mm512_storeu_si512(pw + j / 2, reinterpret_cast<__m512i>(b));
        }
    }
    block_values_bf16<R>(reinterpret_cast<const std::uint32_t*>(s), n_pad, pairs, vw, a.out + i0 * a.out_stride + off,
                         a.out_stride, inv, kl.from_memory);
}

void attention_rows_block_bf16(const AttentionArgs& a, const std::uint32_t* kw, KeyLayout kl, const std::uint32_t* vw,
                               int h, int i0, float* s, float scale) {
    with_rows(min_int(BLOCK_ROWS, a.n_q - i0),
              [&](auto rows_c) { attention_block_bf16<decltype(rows_c)::value>(a, kw, kl, vw, h, i0, s, scale); });
}

// Two rows of 64 floats (the second may be missing: zeros) as 64 words of
// bfloat16 pairs, word x = (r0[x], r1[x]).
inline void pair_rows(const float* r0, const float* r1, std::uint32_t* out) {
    // Element i of a result takes element i / 2 of the first row (even i)
    // or of the second (odd i).
    alignas(64) static const std::int16_t lo_idx[32] = {0, 32, 1, 33, 2,  34, 3,  35, 4,  36, 5,  37, 6,  38, 7,  39,
                                                        8, 40, 9, 41, 10, 42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47};
    alignas(64) static const std::int16_t hi_idx[32] = {16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55,
                                                        24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63};
    const __m512i lo = _mm512_load_si512(lo_idx), hi = _mm512_load_si512(hi_idx);
    const __m512 z = _mm512_setzero_ps();
    for (int c = 0; c < 2; ++c) {  // dimensions 32c .. 32c + 31
        const __m512i a = reinterpret_cast<__m512i>(
            _mm512_cvtne2ps_pbh(_mm512_loadu_ps(r0 + 32 * c + 16), _mm512_loadu_ps(r0 + 32 * c)));
        const __m512i b = reinterpret_cast<__m512i>(
            r1 ? _mm512_cvtne2ps_pbh(_mm512_loadu_ps(r1 + 32 * c + 16), _mm512_loadu_ps(r1 + 32 * c))
               : _mm512_cvtne2ps_pbh(z, z));
        _mm512_storeu_si512(out + 32 * c, _mm512_permutex2var_epi16(a, lo, b));
        _mm512_storeu_si512(out + 32 * c + 16, _mm512_permutex2var_epi16(a, hi, b));
    }
}

// Rows i0 .. i0 + R - 1 of head h; kt and v are that head's keys and
// values (value rows ldv apart).
template <int R, class T>
void attention_block(const AttentionArgs& a, const T* kt, KeyLayout kl, const T* v, std::int64_t ldv, int h, int i0,
                     float* s, float scale) {
    // The softmax is folded into its neighbours: the maximum comes with the
    // scores, and the values are scaled by 1 / sum once at the end instead
    // of every weight.
    const int n_pad = padded_keys(a.n_kv), off = h * HEAD_DIM;
    float mx[R], inv[R];
    block_scores<R>(a.q + i0 * a.q_stride + off, a.q_stride, kt, kl, n_pad, a.n_kv, s, mx);
    if (kl.from_memory) prefetch_first(v, static_cast<std::size_t>(a.n_kv) * ldv * sizeof(T));
    for (int r = 0; r < R; ++r) inv[r] = 1.0f / exp_row(s + static_cast<std::size_t>(r) * n_pad, a.n_kv, scale, mx[r]);
    block_values<R>(s, n_pad, a.n_kv, v, ldv, a.out + i0 * a.out_stride + off, a.out_stride, inv, kl.from_memory);
}

template <class T>
void attention_rows_block(const AttentionArgs& a, const T* kt, KeyLayout kl, const T* v, std::int64_t ldv, int h,
                          int i0, int rows, float* s, float scale) {
    with_rows(min_int(BLOCK_ROWS, rows),
              [&](auto rows_c) { attention_block<decltype(rows_c)::value>(a, kt, kl, v, ldv, h, i0, s, scale); });
}

// body(h, i0, s, scale) for every head h and block of up to BLOCK_ROWS
// query rows from i0, with a score buffer `s` of BLOCK_ROWS padded rows per
// thread: the few-row attention over keys and values laid out once, where
// each task reads one head's keys and values once for up to six rows (the
// hypotheses of a beam).
template <class Body>
void each_head_block(const AttentionArgs& a, Body&& body) {
    const int n_pad = padded_keys(a.n_kv);
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    const int blocks = (a.n_q + BLOCK_ROWS - 1) / BLOCK_ROWS, tasks = a.heads * blocks;
    parallel_for(tasks, static_cast<std::size_t>(tasks) * n_pad * HEAD_DIM >= PARALLEL_MIN, [&](int task) {
        thread_local RawBuffer<float> scores;
        scores.resize(static_cast<std::size_t>(BLOCK_ROWS) * n_pad);
        body(task / blocks, (task % blocks) * BLOCK_ROWS, scores.data(), scale);
    });
}

// Over keys and values laid out once (float32 or half): every head's keys
// and values are two sequential streams.
template <class T>
void attention_shared_any(const AttentionArgs& a, const T* kt, const T* vh) {
    const int n_pad = padded_keys(a.n_kv);
    each_head_block(a, [&](int h, int i0, float* s, float scale) {
        attention_rows_block(a, kt + static_cast<std::size_t>(h) * HEAD_DIM * n_pad, KeyLayout{64, HEAD_DIM, true},
                             vh + static_cast<std::size_t>(h) * a.n_kv * HEAD_DIM, HEAD_DIM, h, i0, a.n_q - i0, s,
                             scale);
    });
}

}  // namespace

bool attention_blocked_supported(const AttentionArgs& a) {
    return a.head_dim == HEAD_DIM && a.causal_offset < 0;
}

std::size_t attention_blocked_scratch(const AttentionArgs& a) {
    // bfloat16 keys and values: heads * (32 * n_pad + 64 * (n_kv + 1) / 2) words, at most this.
    return static_cast<std::size_t>(a.heads) * HEAD_DIM * (padded_keys(a.n_kv) + 1);
}

void attention_blocked(const AttentionArgs& a, float* scratch) {
    std::uint32_t* kw = reinterpret_cast<std::uint32_t*>(scratch);
    const int n_pad = padded_keys(a.n_kv);
    // Values follow the keys in the scratch: per head (n_kv + 1) / 2 pairs
    // of rows, HEAD_DIM words each.
    const int pairs = (a.n_kv + 1) / 2;
    std::uint32_t* vw_all = kw + static_cast<std::size_t>(a.heads) * (HEAD_DIM / 2) * n_pad;
    const float scale = 1.0f / std::sqrt(static_cast<float>(a.head_dim));
    const int blocks = (a.n_q + BLOCK_ROWS - 1) / BLOCK_ROWS, tasks = a.heads * blocks;
#pragma omp parallel
    {
        // Keys in tiles of 64 keys, as the shared layout has them.
#pragma omp for schedule(static)
        for (int h = 0; h < a.heads; ++h) {
            std::uint32_t* t = kw + static_cast<std::size_t>(h) * (HEAD_DIM / 2) * n_pad;
            // Word p of key j.
            auto word = [&](int j, int p) {
                return t + static_cast<std::size_t>(j / 64) * 64 * (HEAD_DIM / 2) + p * 64 + j % 64;
            };
            const int whole = a.n_kv / 16 * 16;
            for (int j0 = 0; j0 < whole; j0 += 16) {
                alignas(64) std::uint32_t rows[16][HEAD_DIM / 2];
                for (int j = 0; j < 16; ++j) to_bf16_pairs(a.k + (j0 + j) * a.k_stride + h * HEAD_DIM, rows[j]);
                for (int p0 = 0; p0 < HEAD_DIM / 2; p0 += 16)
                    transpose16(reinterpret_cast<const float*>(&rows[0][p0]), HEAD_DIM / 2,
                                reinterpret_cast<float*>(word(j0, p0)), 64);
            }
            for (int j = whole; j < n_pad; ++j) {
                alignas(64) std::uint32_t pw[HEAD_DIM / 2] = {};
                if (j < a.n_kv) to_bf16_pairs(a.k + j * a.k_stride + h * HEAD_DIM, pw);
                for (int p = 0; p < HEAD_DIM / 2; ++p) *word(j, p) = pw[p];
            }
            std::uint32_t* vw = vw_all + static_cast<std::size_t>(h) * pairs * HEAD_DIM;
            for (int i = 0; i < pairs; ++i) {
                const float* v0 = a.v + (2 * i) * a.v_stride + h * HEAD_DIM;
                pair_rows(v0, 2 * i + 1 < a.n_kv ? v0 + a.v_stride : nullptr,
                          vw + static_cast<std::size_t>(i) * HEAD_DIM);
            }
        }
        thread_local RawBuffer<float> scores;
        scores.resize(static_cast<std::size_t>(BLOCK_ROWS) * n_pad);
#pragma omp for schedule(static)
        for (int task = 0; task < tasks; ++task) {
            const int h = task / blocks, i0 = (task % blocks) * BLOCK_ROWS;
            const std::uint32_t* t = kw + static_cast<std::size_t>(h) * (HEAD_DIM / 2) * n_pad;
            const std::uint32_t* vw = vw_all + static_cast<std::size_t>(h) * pairs * HEAD_DIM;
            attention_rows_block_bf16(a, t, KeyLayout{64, HEAD_DIM / 2, false}, vw, h, i0, scores.data(), scale);
        }
    }
}

void layout_shared_keys(const float* k, std::int64_t k_stride, int n_kv, int heads, int head_dim, float* kt) {
    const int tiles = padded_keys(n_kv) / 64;
    const std::size_t tile_size = static_cast<std::size_t>(head_dim) * 64;
    parallel_for(heads * tiles, static_cast<std::size_t>(n_kv) * heads * head_dim >= PARALLEL_MIN, [&](int ht) {
        const int h = ht / tiles, j0 = ht % tiles * 64;
        float* tile = kt + static_cast<std::size_t>(ht) * tile_size;
        const int n = min_int(64, n_kv - j0);
        transpose_keys(k + j0 * k_stride + h * head_dim, k_stride, n, head_dim, tile, 64);
        for (int x = 0; x < head_dim; ++x)
            for (int j = n; j < 64; ++j) tile[x * 64 + j] = 0.0f;
    });
}

std::size_t shared_bf16_keys_words(int n_kv, int heads) {
    return static_cast<std::size_t>(heads) * (HEAD_DIM / 2) * padded_keys(n_kv);
}

std::size_t shared_bf16_values_words(int n_kv, int heads) {
    return static_cast<std::size_t>(heads) * ((n_kv + 1) / 2) * HEAD_DIM;
}

void layout_shared_bf16(const float* kt, const float* vh, int n_kv, int heads, std::uint32_t* kw, std::uint32_t* vw) {
    const int tiles = padded_keys(n_kv) / 64, pairs = (n_kv + 1) / 2;
    parallel_for(heads, static_cast<std::size_t>(n_kv) * heads * HEAD_DIM >= PARALLEL_MIN, [&](int h) {
        // A tile [HEAD_DIM][64] of float keys becomes [HEAD_DIM / 2][64]
        // words: rows 2p and 2p + 1 interleaved.
        for (int t = 0; t < tiles; ++t) {
            const float* tile = kt + (static_cast<std::size_t>(h) * tiles + t) * HEAD_DIM * 64;
            std::uint32_t* out = kw + (static_cast<std::size_t>(h) * tiles + t) * (HEAD_DIM / 2) * 64;
            for (int p = 0; p < HEAD_DIM / 2; ++p) pair_rows(tile + 2 * p * 64, tile + (2 * p + 1) * 64, out + p * 64);
        }
        const float* v = vh + static_cast<std::size_t>(h) * n_kv * HEAD_DIM;
        std::uint32_t* out = vw + static_cast<std::size_t>(h) * pairs * HEAD_DIM;
        for (int i = 0; i < pairs; ++i)
            pair_rows(v + 2 * i * HEAD_DIM, 2 * i + 1 < n_kv ? v + (2 * i + 1) * HEAD_DIM : nullptr,
                      out + static_cast<std::size_t>(i) * HEAD_DIM);
    });
}

void attention_shared_bf16(const AttentionArgs& a, const std::uint32_t* kw, const std::uint32_t* vw) {
    const int n_pad = padded_keys(a.n_kv), pairs = (a.n_kv + 1) / 2;
    each_head_block(a, [&](int h, int i0, float* s, float scale) {
        // Tiles of 64 keys, HEAD_DIM / 2 rows of 64 words each.
        attention_rows_block_bf16(a, kw + static_cast<std::size_t>(h) * (HEAD_DIM / 2) * n_pad,
                                  KeyLayout{64, HEAD_DIM / 2, true},
                                  vw + static_cast<std::size_t>(h) * pairs * HEAD_DIM, h, i0, s, scale);
    });
}

bool attention_shared_supported(const AttentionArgs& a) {
    return a.head_dim == HEAD_DIM && a.causal_offset < 0;
}

void attention_shared(const AttentionArgs& a, const float* kt, const float* vh) {
    attention_shared_any(a, kt, vh);
}

void attention_shared_half(const AttentionArgs& a, const std::uint16_t* kt, const std::uint16_t* vh) {
    attention_shared_any(a, kt, vh);
}

void to_half(const float* x, std::size_t n, std::uint16_t* out) {
#pragma omp parallel for schedule(static) if (n >= PARALLEL_MIN * 4)
    for (std::size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tail_mask(static_cast<int>(n - i < 16 ? n - i : 16));
        const __m256i h =
            _mm512_cvtps_ph(_mm512_maskz_loadu_ps(m, x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm256_mask_storeu_epi16(out + i, m, h);
    }
}

namespace {

// Sixteen int32 values as bytes (truncated) to p, the first `left` of
// them. Whole vectors take a plain store: the masked narrowing one made
// quantising five decoder rows a tenth slower here.
inline void store_bytes(void* p, __m512i v, int left) {
    if (left >= 16)
        _mm_storeu_si128(static_cast<__m128i*>(p), _mm512_cvtepi32_epi8(v));
    else
        _mm512_mask_cvtepi32_storeu_epi8(p, tail_mask(left), v);
}

// The scale that maps a row's largest magnitude to 127.
inline float row_scale(__m512 amax) {
    const float mx = reduce_max(amax);
    return mx > 0.0f ? 127.0f / mx : 127.0f;
}

// round-half-even(x * scale) within [-127, 127], as int32.
inline __m512i quantize16(__m512 x, __m512 scale) {
    const __m512 v = _mm512_roundscale_ps(_mm512_mul_ps(x, scale), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_cvtps_epi32(_mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-127.0f)), _mm512_set1_ps(127.0f)));
}

// round-half-even(fma(x, scale, 128)) within [0, 255], minus `shift`, as
// int32 (QuantizeAs::UNSIGNED_INPUT with shift 0, SIGNED_INPUT with 128).
inline __m512i quantize16_input(__m512 x, __m512 scale, __m512i shift) {
    const __m512 v = _mm512_roundscale_ps(_mm512_fmadd_ps(x, scale, _mm512_set1_ps(128.0f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    return _mm512_sub_epi32(_mm512_cvtps_epi32(clamped), shift);
}

void quantize_row(const float* xr, int cols, std::uint8_t* qr, std::int64_t ldq, float* scale_out, QuantizeAs as) {
    __m512 amax = _mm512_setzero_ps();
    for (int c = 0; c < cols; c += 16) {
        const __mmask16 m = tail_mask(cols - c);
        amax = _mm512_max_ps(amax, _mm512_abs_ps(_mm512_maskz_loadu_ps(m, xr + c)));
    }
    const float scale = row_scale(amax);
    *scale_out = scale;
    const __m512 s = _mm512_set1_ps(scale);
    if (as == QuantizeAs::WEIGHTS) {
        for (int c = 0; c < cols; c += 16)
            store_bytes(qr + c, quantize16(_mm512_maskz_loadu_ps(tail_mask(cols - c), xr + c), s), cols - c);
    } else {
        const __m512i shift = _mm512_set1_epi32(as == QuantizeAs::SIGNED_INPUT ? 128 : 0);
        for (int c = 0; c < cols; c += 16)
            store_bytes(qr + c, quantize16_input(_mm512_maskz_loadu_ps(tail_mask(cols - c), xr + c), s, shift),
                        cols - c);
    }
    const int zero = as == QuantizeAs::UNSIGNED_INPUT ? 128 : 0;
    for (std::int64_t c = cols; c < ldq; ++c) qr[c] = static_cast<std::uint8_t>(zero);
}

}  // namespace

void quantize_rows(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                   float* scales, QuantizeAs as) {
    // A few rows (a decoder step, a weight row while loading) skip the
    // parallel region altogether: entering one costs more than the work.
    if (static_cast<std::size_t>(rows) * cols < PARALLEL_MIN) {
        for (int r = 0; r < rows; ++r) quantize_row(x + r * ldx, cols, q + r * ldq, ldq, scales + r, as);
        return;
    }
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) quantize_row(x + r * ldx, cols, q + r * ldq, ldq, scales + r, as);
}

bool quantize_half_row(const std::uint8_t* p, int cols, std::int8_t* q, float* scale_out) {
    auto halves = [&](int c, __mmask16 m) { return _mm256_maskz_loadu_epi16(m, p + 2 * static_cast<std::size_t>(c)); };
    // Exponent all ones: infinity or NaN, read off the half bits.
    const __m256i exponent = _mm256_set1_epi16(0x7C00);
    __mmask16 special = 0;
    __m512 amax = _mm512_setzero_ps();
    for (int c = 0; c < cols; c += 16) {
        const __mmask16 m = tail_mask(cols - c);
        const __m256i h = halves(c, m);
        special |= _mm256_mask_cmpeq_epi16_mask(m, _mm256_and_si256(h, exponent), exponent);
        amax = _mm512_max_ps(amax, _mm512_abs_ps(_mm512_cvtph_ps(h)));
    }
    // quantize_row's arithmetic on the same (exact) float32 values: the
    // same bytes and scale.
    const float scale = row_scale(amax);
    *scale_out = scale;
    const __m512 s = _mm512_set1_ps(scale);
    for (int c = 0; c < cols; c += 16)
        store_bytes(q + c, quantize16(_mm512_cvtph_ps(halves(c, tail_mask(cols - c))), s), cols - c);
    return special == 0;
}

void half_to_float(const std::uint8_t* p, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i))));
    if (i < n) {
        const __mmask16 m = tail_mask(static_cast<int>(n - i));
        _mm512_mask_storeu_ps(out + i, m, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, p + 2 * i)));
    }
}

}  // namespace tellwise::whisper::avx512

#pragma GCC diagnostic pop
#pragma GCC pop_options
