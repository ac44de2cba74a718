#pragma once
// Matrix products through oneDNN's matmul primitive. Each distinct shape
// (with its strides and types) gets one primitive, created on first use and
// cached, so the hot loop only executes. One engine belongs to one model and
// is used by one thread at a time; its scratch memory is its own, so two
// models can run on two threads at once.
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "whisper/internal/kernels/kernel_args.h"

namespace tellwise::whisper {

// C[b] = A[b] · B[b] (+ bias), every operand described by its strides, so a
// transposed or column-sliced view costs nothing. Dimensions: A is [M, K],
// B is [K, N], C is [M, N], repeated `batch` times.
struct MatmulShape {
    std::int64_t batch = 1, m = 0, n = 0, k = 0;
    // strides in elements: {batch, row, column}
    std::int64_t a_bs = 0, a_rs = 0, a_cs = 1;
    std::int64_t b_bs = 0, b_rs = 0, b_cs = 1;
    std::int64_t c_bs = 0, c_rs = 0, c_cs = 1;

    // A [M,K] row-major (lda), B given as W [N,K] row-major (ldw) - the
    // layout of every linear weight - and C [M,N] (ldc).
    static MatmulShape nt(std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t lda, std::int64_t ldw,
                          std::int64_t ldc);
    // A [M,K], B [K,N], both row-major.
    static MatmulShape nn(std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t lda, std::int64_t ldb,
                          std::int64_t ldc);

    auto key() const { return std::make_tuple(batch, m, n, k, a_bs, a_rs, a_cs, b_bs, b_rs, b_cs, c_bs, c_rs, c_cs); }
};

// float32 weights W [N, K] (the layout of every linear weight) laid out
// once the way oneDNN's products of a given number of rows want them. Given
// the plain weights, it lays them out again on every call: measured on the
// encoder's shapes, its products ran 10-13% faster on weights laid out
// beforehand. Independent of any engine, so one copy serves them all.
class PreparedWeights {
public:
    PreparedWeights(const float* w, std::int64_t n, std::int64_t k, std::int64_t rows);
    ~PreparedWeights();
    PreparedWeights(const PreparedWeights&) = delete;
    PreparedWeights& operator=(const PreparedWeights&) = delete;

    std::int64_t n() const;
    std::int64_t k() const;
    std::size_t bytes() const;

private:
    friend class MatmulEngine;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class MatmulEngine {
public:
    MatmulEngine();
    ~MatmulEngine();
    MatmulEngine(const MatmulEngine&) = delete;
    MatmulEngine& operator=(const MatmulEngine&) = delete;

    // float32; `bias` (length N, may be null) is added to every row, then
    // the epilogue applied in the primitive (a GELU, a sum into c).
    void f32(const MatmulShape& s, const float* a, const float* b, float* c, const float* bias = nullptr,
             Epilogue e = Epilogue::STORE);
    // The same with prepared weights standing for B (W^T); the strides of
    // B in `s` are not used. Any number of rows works, the one the weights
    // were prepared for fastest.
    void f32(const MatmulShape& s, const float* a, const PreparedWeights& w, float* c, const float* bias = nullptr,
             Epilogue e = Epilogue::STORE);
    // int8 x int8 -> int32.
    void s8(const MatmulShape& s, const std::int8_t* a, const std::int8_t* b, std::int32_t* c);

    std::size_t cached_primitives() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tellwise::whisper
