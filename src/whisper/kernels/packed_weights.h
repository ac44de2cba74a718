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
#include <cstddef>
#include <cstdint>
#include <memory>

#include "whisper/huge_pages.h"
#include "whisper/kernels/kernel_args.h"

namespace tellwise::whisper {

// Storage that is not zero-filled on allocation, so pages nobody writes
// never count against the resident size, aligned for vector loads.
template <class T>
class RawBuffer {
public:
    RawBuffer() = default;
    explicit RawBuffer(std::size_t n) { resize(n); }
    void resize(std::size_t n) {
        if (n <= size_) return;
        data_.reset(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t{64})));
        advise_huge_pages(data_.get(), n * sizeof(T));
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
    struct Free {
        void operator()(T* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

struct PackedF32 {
    static constexpr int PANEL = 64;
    int n = 0, k = 0;
    RawBuffer<float> data;

    static PackedF32 pack(const float* w, int n, int k);  // w [n, k] row-major
    int panels() const { return (n + PANEL - 1) / PANEL; }
    float at(int row, int col) const {
        return data.data()[(static_cast<std::size_t>(row / PANEL) * k + col) * PANEL + row % PANEL];
    }
    std::size_t bytes() const { return static_cast<std::size_t>(panels()) * k * PANEL * sizeof(float); }
};

struct PackedS8 {
    static constexpr int PANEL = 64;
    int n = 0, k = 0, k4 = 0;  // k4: k rounded up to a multiple of 4
    RawBuffer<std::int8_t> data;
    // 128 * sum_k w[n, k]: the products take the activations as unsigned
    // bytes (q + 128), and this brings the sums back to signed ones.
    RawBuffer<std::int32_t> compensation;

    static PackedS8 pack(const std::int8_t* w, int n, int k);
    int panels() const { return (n + PANEL - 1) / PANEL; }
    std::int8_t at(int row, int col) const {
        return data
            .data()[((static_cast<std::size_t>(row / PANEL) * (k4 / 4) + col / 4) * PANEL + row % PANEL) * 4 + col % 4];
    }
    std::size_t bytes() const { return static_cast<std::size_t>(panels()) * k4 * PANEL + panels() * PANEL * 4; }
};

namespace cpu {

// y[r, :] = epilogue(x[r, :] W^T + bias) for `rows` rows of x (row stride
// ldx) into y (row stride ldy). `bias` may be null.
void gemv_f32(const PackedF32& w, const float* x, int rows, std::int64_t ldx, const float* bias, float* y,
              std::int64_t ldy, Epilogue e);

// The int8 form: xu[r, :] are the rows quantised as unsigned bytes (q + 128,
// row stride ldx >= w.k4, columns past k are ignored), with their scales;
// the value is acc / (x_scale[r] * w_scale[n]) + bias[n] with the exact
// signed int32 sum acc.
void gemv_s8(const PackedS8& w, const std::uint8_t* xu, int rows, std::int64_t ldx, const float* x_scales,
             const float* w_scales, const float* bias, float* y, std::int64_t ldy, Epilogue e);

// quantize_rows (symmetric per row, see reference_kernels.h) written as
// q + 128 into rows of stride ldq; the columns from cols up to ldq are set
// to 128 (zero).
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
