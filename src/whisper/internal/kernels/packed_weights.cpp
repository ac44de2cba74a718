/*
 * Lays weight matrices out in panels of 64 output rows and multiplies a few input rows at a time
 * by them, in float32 or int8. Packing goes through empty(), set_row() for each row and finish(),
 * which zeros the unused lanes of the last panel; pack() runs all three on a row-major matrix. The
 * plain kernels take one panel at a time, sum into a local accumulator and pass each result to an
 * epilogue that stores or adds it. The functions in cpu choose between these and the AVX-512
 * kernels by processor features. Buffers come from a WeightArena when one is passed.
 */
#include "whisper/internal/kernels/packed_weights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/parallel.h"

namespace tellwise::whisper {

namespace {
// Below this many multiply-adds a second thread costs more than it saves.
constexpr std::size_t PARALLEL_MIN = 1 << 15;
constexpr int MAX_ROWS = 6;  // rows per pass over a panel
}  // namespace

// A request under 2 MB leaves capacity_ at 0, so take() refuses and buffer() falls back to
// separate allocations. Larger ones round up: 3 MB becomes a 4 MB block.
WeightArena::WeightArena(std::size_t capacity) {
    constexpr std::size_t HUGE = std::size_t{2} << 20;
    // Below one huge page the buffers gain nothing from sharing a block.
    if (capacity < HUGE) return;
    // Whole huge pages: the block's last page would otherwise be a small one.
    capacity_ = (capacity + HUGE - 1) / HUGE * HUGE;
    auto* p = static_cast<std::byte*>(::operator new[](capacity_, std::align_val_t{HUGE}));
    // The deleter has to repeat the alignment given to operator new[]. Buffers cut from the block
    // share this ownership, so the memory can outlive the arena itself.
    block_ = std::shared_ptr<std::byte>(p, [](std::byte* q) { ::operator delete[](q, std::align_val_t{HUGE}); });
    advise_huge_pages(p, capacity_);
}

// Hands out the next stretch of the block, or null when the rest is too short. Space is never
// given back, since used_ only grows.
void* WeightArena::take(std::size_t bytes) {
    const std::size_t size = (bytes + 63) / 64 * 64;  // keeps every buffer aligned for vector loads
    std::size_t at = used_.load();
    // A failed exchange reloads `at` with the current value, so the capacity check is repeated
    // before each new attempt. Two threads can therefore never receive overlapping stretches.
    do {
        if (at + size > capacity_) return nullptr;
    } while (!used_.compare_exchange_weak(at, at + size));
    return block_.get() + at;
}

// Counts whole panels, so n = 100 takes the space of 128 rows.
std::size_t PackedF32::data_bytes(int n, int k) {
    return static_cast<std::size_t>((n + PANEL - 1) / PANEL) * k * PANEL * sizeof(float);
}

// Rounds both ways: n up to whole panels and k up to a multiple of 4, because the int8 layout
// stores groups of four columns.
std::size_t PackedS8::data_bytes(int n, int k) {
    return static_cast<std::size_t>((n + PANEL - 1) / PANEL) * ((k + 3) / 4 * 4) * PANEL;
}

PackedF32 PackedF32::empty(int n, int k, WeightArena* arena) {
    PackedF32 p;
    p.n = n, p.k = k;
    const std::size_t size = data_bytes(n, k) / sizeof(float);
    p.data = arena ? arena->buffer<float>(size) : RawBuffer<float>(size);
    return p;
}

// Scatters one row into its lane of its panel, with a stride of 64 between columns. Row 70 goes to
// panel 1, lane 6. Rows never share an element, so different rows may be written from different
// threads.
void PackedF32::set_row(int row, const float* w) {
    float* dst = data.data() + static_cast<std::size_t>(row / PANEL) * k * PANEL + row % PANEL;
    for (int c = 0; c < k; ++c) dst[static_cast<std::size_t>(c) * PANEL] = w[c];
}

// The storage starts uninitialised, so the spare lanes must be cleared before a kernel reads the
// full panel. With n = 100 the last panel uses 36 lanes and 28 are zeroed; n = 0 or a full last
// panel needs nothing.
void PackedF32::finish() {
    const int last = panels() - 1, used = n - last * PANEL;
    if (last < 0 || used == PANEL) return;
    float* dst = data.data() + static_cast<std::size_t>(last) * k * PANEL;
    for (int c = 0; c < k; ++c) std::fill_n(dst + static_cast<std::size_t>(c) * PANEL + used, PANEL - used, 0.0f);
}

PackedF32 PackedF32::pack(const float* w, int n, int k, WeightArena* arena) {
    PackedF32 p = empty(n, k, arena);
    // The work is split by panel rather than by row, so each thread writes a contiguous part of
    // the packed data.
    parallel_for(p.panels(), static_cast<std::size_t>(n) * k >= PARALLEL_MIN, [&](int pi) {
        for (int row = pi * PANEL; row < std::min(n, (pi + 1) * PANEL); ++row)
            p.set_row(row, w + static_cast<std::size_t>(row) * k);
    });
    p.finish();
    return p;
}

PackedS8 PackedS8::empty(int n, int k, WeightArena* arena) {
    PackedS8 p;
    p.n = n, p.k = k, p.k4 = (k + 3) / 4 * 4;
    const std::size_t size = data_bytes(n, k);
    p.data = arena ? arena->buffer<std::int8_t>(size) : RawBuffer<std::int8_t>(size);
    // The compensation has storage of its own even when the weights sit in an arena. It is sized
    // to whole panels so that a kernel can load 64 entries for the last one too.
    p.compensation.resize(static_cast<std::size_t>(p.panels()) * PANEL);
    return p;
}

// Writes one row as 4-byte groups spaced 256 bytes apart and records its compensation in the same
// pass. Needs k4 and both buffers as empty() set them up.
void PackedS8::set_row(int row, const std::int8_t* w) {
    const int whole = k / 4, j = row % PANEL;
    std::int8_t* dst = data.data() + static_cast<std::size_t>(row / PANEL) * k4 * PANEL;
    std::int32_t sum = 0;
    for (int c = 0; c < k; ++c) sum += w[c];
    // Four consecutive k of a row stay together: one 4-byte move each.
    for (int q = 0; q < whole; ++q) std::memcpy(dst + (static_cast<std::size_t>(q) * PANEL + j) * 4, w + 4 * q, 4);
    // A k that is no multiple of 4 leaves a partial group. With k = 10 there are two whole groups,
    // and the last two values go through a zeroed tail, which avoids reading past the end of w.
    if (whole < k4 / 4) {
        std::int8_t tail[4] = {0, 0, 0, 0};
        std::memcpy(tail, w + 4 * whole, static_cast<std::size_t>(k - 4 * whole));
        std::memcpy(dst + (static_cast<std::size_t>(whole) * PANEL + j) * 4, tail, 4);
    }
    compensation.data()[row] = 128 * sum;
}

void PackedS8::finish() {
    const int last = panels() - 1, used = n - last * PANEL;
    if (last < 0 || used == PANEL) return;
    std::int8_t* dst = data.data() + static_cast<std::size_t>(last) * k4 * PANEL;
    for (int q = 0; q < k4 / 4; ++q)
        std::memset(dst + (static_cast<std::size_t>(q) * PANEL + used) * 4, 0, static_cast<std::size_t>(PANEL - used) * 4);
    // Matches the zeroed weights: a padded lane sums to 0 and has 0 subtracted.
    std::fill_n(compensation.data() + static_cast<std::size_t>(last) * PANEL + used, PANEL - used, 0);
}

PackedS8 PackedS8::pack(const std::int8_t* w, int n, int k, WeightArena* arena) {
    PackedS8 p = empty(n, k, arena);
    parallel_for(p.panels(), static_cast<std::size_t>(n) * k >= PARALLEL_MIN, [&](int pi) {
        for (int row = pi * PANEL; row < std::min(n, (pi + 1) * PANEL); ++row)
            p.set_row(row, w + static_cast<std::size_t>(row) * k);
    });
    p.finish();
    return p;
}

namespace {

inline float gelu_scalar(float v) {
    return 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752440f));
}

// The two ADD forms read y before writing it, so the caller must have filled it with the values to
// add to.
inline void finish(float v, float* y, Epilogue e) {
    switch (e) {
        case Epilogue::STORE:
            *y = v;
            break;
        case Epilogue::GELU:
            *y = gelu_scalar(v);
            break;
        case Epilogue::ADD:
            *y += v;
            break;
        case Epilogue::GELU_ADD:
            *y += gelu_scalar(v);
            break;
    }
}

}  // namespace

namespace plain {

// Each panel produces its own 64 columns of y, so the threads never write the same element.
void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e) {
    constexpr int P = PackedF32::PANEL;
    const int panels = w.panels(), K = w.k;
    parallel_for(panels, static_cast<std::size_t>(panels) * P * K * rows >= PARALLEL_MIN, [&](int pi) {
        const float* panel = w.data.data() + static_cast<std::size_t>(pi) * K * P;
        // The accumulators cover all 64 lanes, but only `width` of them are copied out, so padded
        // lanes of the last panel never reach y.
        const int width = std::min(P, w.n - pi * P);
        for (int r0 = 0; r0 < rows; r0 += MAX_ROWS) {
            // Eight rows, for example, run as a pass of six and a pass of two, each rereading the
            // panel from its start.
            const int nr = std::min(MAX_ROWS, rows - r0);
            float acc[MAX_ROWS][P] = {};
            for (int c = 0; c < K; ++c) {
                const float* wc = panel + static_cast<std::size_t>(c) * P;
                for (int r = 0; r < nr; ++r) {
                    const float xv = x[(r0 + r) * ldx + c];
                    for (int j = 0; j < P; ++j) acc[r][j] += xv * wc[j];
                }
            }
            for (int r = 0; r < nr; ++r)
                for (int j = 0; j < width; ++j) {
                    const int col = pi * P + j;
                    finish(acc[r][j] + (bias ? bias[col] : 0.0f), y + (r0 + r) * ldy + col, e);
                }
        }
    });
}

// Same walk as gemv_f32, but a step covers four columns, so xu must be readable up to k4 in each
// row. What stands in the columns past k does not matter because their weights are zero.
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e) {
    constexpr int P = PackedS8::PANEL;
    const int panels = w.panels(), K4 = w.k4;
    parallel_for(panels, static_cast<std::size_t>(panels) * P * K4 * rows >= PARALLEL_MIN, [&](int pi) {
        const std::int8_t* panel = w.data.data() + static_cast<std::size_t>(pi) * K4 * P;
        const std::int32_t* comp = w.compensation.data() + static_cast<std::size_t>(pi) * P;
        const int width = std::min(P, w.n - pi * P);
        for (int r0 = 0; r0 < rows; r0 += MAX_ROWS) {
            const int nr = std::min(MAX_ROWS, rows - r0);
            std::int32_t acc[MAX_ROWS][P] = {};
            for (int q = 0; q < K4 / 4; ++q) {
                const std::int8_t* wq = panel + static_cast<std::size_t>(q) * P * 4;
                for (int r = 0; r < nr; ++r) {
                    const std::uint8_t* xr = xu + (r0 + r) * ldx + 4 * q;
                    for (int j = 0; j < P; ++j)
                        acc[r][j] +=
                            xr[0] * wq[4 * j] + xr[1] * wq[4 * j + 1] + xr[2] * wq[4 * j + 2] + xr[3] * wq[4 * j + 3];
                }
            }
            for (int r = 0; r < nr; ++r) {
                const float inv = 1.0f / x_scales[r0 + r];
                for (int j = 0; j < width; ++j) {
                    const int col = pi * P + j;
                    // Subtracting the compensation removes the +128 offset exactly, in integers.
                    // For one input q = 3 and weight 5 the sum is 131 * 5 = 655, the compensation
                    // 640, and 15 = 3 * 5 remains.
                    const float q = static_cast<float>(acc[r][j] - comp[j]) * inv / w_scales[col];
                    finish(bias ? q + bias[col] : q, y + (r0 + r) * ldy + col, e);
                }
            }
        }
    });
}

}  // namespace plain

namespace cpu {

void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e) {
    if (cpu_features().avx512)
        avx512::gemv_f32(w, x, rows, ldx, bias, y, ldy, e);
    else
        plain::gemv_f32(w, x, rows, ldx, bias, y, ldy, e);
}

void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e) {
    // The int8 kernel depends on the separate VNNI flag, so a processor with AVX-512 but without
    // VNNI takes the plain path here while gemv_f32 still uses vectors.
    if (cpu_features().vnni)
        avx512::gemv_s8(w, xu, rows, ldx, x_scales, w_scales, bias, y, ldy, e);
    else
        plain::gemv_s8(w, xu, rows, ldx, x_scales, w_scales, bias, y, ldy, e);
}

void quantize_rows_u8(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                      float* scales) {
    if (cpu_features().avx512)
        avx512::quantize_rows(x, rows, cols, ldx, q, ldq, scales, QuantizeAs::UNSIGNED_INPUT);
    else
        plain::quantize_rows(x, rows, cols, ldx, q, ldq, scales, QuantizeAs::UNSIGNED_INPUT);
}

}  // namespace cpu

}  // namespace tellwise::whisper
