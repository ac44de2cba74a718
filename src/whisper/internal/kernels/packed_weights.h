#pragma once
// Linear weights laid out for products with few rows (the decoder: one row
// per hypothesis). W [N, K] is cut into panels of 64 output rows; inside a
// panel the values run k-major, so one step over k reads 64 consecutive
// outputs - four AVX-512 registers - and each weight is read exactly once
// per product, however many rows there are.
//
//   float32: [N/64][K][64]
//   int8:    [N/64][K/4][64][4]  (four consecutive k of one output side by
//                                 side, the operand layout of VNNI)
//
// Rows past N and columns past K are zero.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/kernel_args.h"

namespace tellwise::whisper {

// Storage that is not zero-filled on allocation, so pages nobody writes
// never count against the resident size, aligned for vector loads. It owns
// its memory, or holds a stretch of a WeightArena's block, which it keeps
// alive.
template <class T>
class RawBuffer {
public:
    RawBuffer() = default;
    explicit RawBuffer(std::size_t n) { resize(n); }
    RawBuffer(RawBuffer&&) noexcept = default;
    RawBuffer& operator=(RawBuffer&&) noexcept = default;
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;

    // n values at p, inside the block that `owner` keeps alive.
    static RawBuffer within(std::shared_ptr<void> owner, T* p, std::size_t n) {
        RawBuffer b;
        b.data_ = std::shared_ptr<T>(std::move(owner), p);
        b.size_ = n;
        return b;
    }
    // Grows into storage of its own (the contents are not kept).
    void resize(std::size_t n) {
        if (n <= size_) return;
        T* p = static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t{64}));
        data_ = std::shared_ptr<T>(p, [](T* q) { ::operator delete[](q, std::align_val_t{64}); });
        advise_huge_pages(p, n * sizeof(T));
        size_ = n;
    }
    void release() {
        data_.reset();
        size_ = 0;
    }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::shared_ptr<T> data_;
    std::size_t size_ = 0;
};

// One block on huge pages that many weight buffers share. The decoder's
// layer weights are 0.25-1 MB each: too small for a huge page of their own,
// so on their own they sit on 4 KB pages, and every decoder step walks
// thousands of page-table entries and the hardware prefetchers stop at
// each 4 KB edge.
class WeightArena {
public:
    explicit WeightArena(std::size_t capacity);
    // A buffer of n values from the block, or of its own once the block is
    // used up. Safe to call from several threads.
    template <class T>
    RawBuffer<T> buffer(std::size_t n) {
        if (void* p = take(n * sizeof(T))) return RawBuffer<T>::within(block_, static_cast<T*>(p), n);
        return RawBuffer<T>(n);
    }
    std::size_t capacity() const { return capacity_; }

private:
    void* take(std::size_t bytes);
    std::shared_ptr<std::byte> block_;
    std::size_t capacity_ = 0;
    std::atomic<std::size_t> used_{0};
};

struct PackedF32 {
    static constexpr int PANEL = 64;
    int n = 0, k = 0;
    RawBuffer<float> data;

    // w [n, k] row-major; into the arena's block when one is given.
    static PackedF32 pack(const float* w, int n, int k, WeightArena* arena = nullptr);
    // The layout with nothing in it yet, for rows that arrive one at a time
    // (straight from the file, without a row-major copy of the whole
    // matrix): set_row() for every row, then finish() once.
    static PackedF32 empty(int n, int k, WeightArena* arena = nullptr);
    void set_row(int row, const float* w);
    // Zeros the rows past n of the last panel.
    void finish();
    static std::size_t data_bytes(int n, int k);
    int panels() const { return (n + PANEL - 1) / PANEL; }
    float at(int row, int col) const {
        return data.data()[(static_cast<std::size_t>(row / PANEL) * k + col) * PANEL + row % PANEL];
    }
    std::size_t bytes() const { return data_bytes(n, k); }
};

struct PackedS8 {
    static constexpr int PANEL = 64;
    int n = 0, k = 0, k4 = 0;  // k4: k rounded up to a multiple of 4
    RawBuffer<std::int8_t> data;
    // 128 * sum_k w[n, k]: the products take the activations as unsigned
    // bytes (q + 128), and this brings the sums back to signed ones.
    RawBuffer<std::int32_t> compensation;

    static PackedS8 pack(const std::int8_t* w, int n, int k, WeightArena* arena = nullptr);
    // As PackedF32::empty: set_row() for every row, then finish() once.
    static PackedS8 empty(int n, int k, WeightArena* arena = nullptr);
    void set_row(int row, const std::int8_t* w);
    // Zeros the rows past n of the last panel and their compensation.
    void finish();
    static std::size_t data_bytes(int n, int k);
    int panels() const { return (n + PANEL - 1) / PANEL; }
    std::int8_t at(int row, int col) const {
        return data
            .data()[((static_cast<std::size_t>(row / PANEL) * (k4 / 4) + col / 4) * PANEL + row % PANEL) * 4 + col % 4];
    }
    std::size_t bytes() const { return data_bytes(n, k) + static_cast<std::size_t>(panels()) * PANEL * 4; }
};

namespace cpu {

// y[r, :] = epilogue(x[r, :] W^T + bias) for `rows` rows of x (row stride
// ldx) into y (row stride ldy). `bias` may be null.
void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e);

// The int8 form: xu[r, :] are the rows quantised as unsigned bytes (q + 128,
// row stride ldx >= w.k4, columns past k are ignored), with their scales;
// the value is (acc * (1 / x_scale[r])) / w_scale[n] + bias[n] (the order
// of ref::dequantize) with the exact signed int32 sum acc.
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e);

// The input rows of a product quantised as QuantizeAs::UNSIGNED_INPUT
// (ref::quantize_input_rows + 128) into rows of stride ldq; the columns
// from cols up to ldq are set to 128 (zero).
void quantize_rows_u8(const float* x, int rows, int cols, std::int64_t ldx, std::uint8_t* q, std::int64_t ldq,
                      float* scales);

}  // namespace cpu

namespace plain {
void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e);
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e);
}  // namespace plain

}  // namespace tellwise::whisper
