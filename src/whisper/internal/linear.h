#pragma once
// A linear layer y = x W^T + b with W [out, in] as stored, kept either in
// float32 or as int8 with one scale per output row (w = q / scale).
#include <cstdint>
#include <memory>
#include <vector>

#include "whisper/internal/compute_context.h"
#include "whisper/internal/kernels/matmul_engine.h"
#include "whisper/internal/kernels/packed_weights.h"

namespace tellwise::whisper {

class Linear {
public:
    Linear() = default;
    // float32 weights [out, in]; `bias` empty or [out].
    static Linear from_float(std::vector<float> weight, int out, int in, std::vector<float> bias, bool quantize);
    // int8 weights with their per-row scales (as stored by a quantised model).
    static Linear from_int8(RawBuffer<std::int8_t> weight, std::vector<float> scales, int out, int in,
                            std::vector<float> bias);

    // An [out, in] layer whose weights arrive one row at a time (set_row),
    // each written straight into the layout it is used in: packed for few
    // rows (`few_rows`, where pack_for_few_rows() would pack; into the
    // arena's block when one is given) or plain. Loading thus never holds a
    // second copy of the matrix. Every row must be set, then finish_rows()
    // called once, before the layer is used.
    static Linear for_rows(int out, int in, bool quantized, bool few_rows, std::vector<float> bias,
                           WeightArena* arena = nullptr);
    // Row r as float32 (a float32 layer).
    void set_row(int r, const float* w);
    // Row r as int8 with its scale (a quantised layer).
    void set_row(int r, const std::int8_t* q, float scale);
    void finish_rows();

    int out_features() const { return out_; }
    int in_features() const { return in_; }
    bool quantized() const { return quantized_; }

    // Rearranges the weights for products with few rows (the decoder's
    // per-token steps, the logits) and drops the original layout, so the
    // weights are held once. Outputs stay the same: the int8 sums are exact
    // and their scaling is unchanged, the float32 sums only run in another
    // order. Only where the processor has the vector kernels for it
    // (cpu_features()); elsewhere nothing changes.
    // The packed weights go into the arena's block when one is given.
    void pack_for_few_rows(WeightArena* arena = nullptr);
    bool packed() const { return packed_; }
    // The bytes pack_for_few_rows() would lay an [out, in] matrix out in
    // (0 where it leaves the weights as they are).
    static std::size_t few_rows_bytes(int out, int in, bool quantized);

    // Lays float32 weights out once as the matrix engine's products of
    // `rows` rows want them (the encoder's, the cross-attention keys and
    // values of a window) and drops the plain copy, so the weights are
    // held once. Products of other row counts still work, more slowly.
    // Packed or int8 weights stay as they are.
    void prepare_for_rows(int rows);

    // y [rows, out] = x [rows, in] W^T + b, or what the epilogue makes of it
    // (a GELU, a residual sum into y), applied while the values are in
    // registers where the products are packed. With int8 weights the rows
    // of x are quantised to int8 on the fly, one symmetric scale per row.
    void forward(ComputeContext& ctx, const float* x, int rows, float* y, Epilogue e = Epilogue::STORE) const;
    // Row `r` of W in float32 (an embedding lookup); not of prepared weights.
    void row(int r, float* out) const;

    std::size_t bytes() const;

private:
    int out_ = 0, in_ = 0;
    std::vector<float> weight_;
    RawBuffer<std::int8_t> qweight_;  // filled before it is read: never zeroed
    std::vector<float> scales_;
    std::vector<float> bias_;
    bool quantized_ = false;
    bool packed_ = false;
    PackedF32 packed_f32_;
    PackedS8 packed_s8_;
    std::unique_ptr<const PreparedWeights> prepared_;
};

}  // namespace tellwise::whisper
