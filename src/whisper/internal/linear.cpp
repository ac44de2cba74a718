/*
 * Holds a weight matrix with its bias and runs it on rows of input, choosing the product by how
 * the weights are stored. They are row-major float or int8, packed into panels for few rows, or
 * prepared for the matrix engine. A layer is built from a whole matrix, or by for_rows(), a
 * set_row() for each row and finish_rows(), and may be converted afterwards. Conversion frees the
 * earlier form, so forward(), row() and bytes() look at packed_ and prepared_ first. Scratch space
 * for quantised input lives in the ComputeContext, not in the layer.
 */
#include "whisper/internal/linear.h"

#include <algorithm>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// When quantising, each output row gets its own scale, and the float weights are freed with the
// by-value parameter. Otherwise they are moved in without a copy.
Linear Linear::from_float(std::vector<float> weight, int out, int in, std::vector<float> bias, bool quantize) {
    Linear l;
    l.out_ = out, l.in_ = in;
    l.bias_ = std::move(bias);
    l.quantized_ = quantize;
    if (quantize) {
        l.qweight_ = RawBuffer<std::int8_t>(weight.size());
        l.scales_.resize(static_cast<std::size_t>(out));
        cpu::quantize_rows(weight.data(), out, in, l.qweight_.data(), l.scales_.data());
    } else {
        l.weight_ = std::move(weight);
    }
    return l;
}

// Takes values that are already quantised, with one scale per output row; a weight is read back as
// q / scale.
Linear Linear::from_int8(RawBuffer<std::int8_t> weight, std::vector<float> scales, int out, int in,
                         std::vector<float> bias) {
    Linear l;
    l.out_ = out, l.in_ = in;
    l.quantized_ = true;
    l.qweight_ = std::move(weight);
    l.scales_ = std::move(scales);
    l.bias_ = std::move(bias);
    return l;
}

namespace {
// Without the vector kernels oneDNN's own dispatch beats the portable panel
// loops, so the weights stay as they are.
bool packs_for_few_rows(bool quantized) {
    return quantized ? cpu_features().vnni : cpu_features().avx512;
}
}  // namespace

// Gives 0 when the weights would not be packed on this processor. Both packed sizes are multiples
// of 64 bytes, so WeightArena::take() adds no padding and these values can be summed to size an
// arena.
std::size_t Linear::few_rows_bytes(int out, int in, bool quantized) {
    if (!packs_for_few_rows(quantized)) return 0;
    return quantized ? PackedS8::data_bytes(out, in) : PackedF32::data_bytes(out, in);
}

// Only the storage is set up here. Each row must be written by the set_row() overload that matches
// `quantized`, followed by finish_rows(), before the layer is used.
Linear Linear::for_rows(int out, int in, bool quantized, bool few_rows, std::vector<float> bias, WeightArena* arena) {
    Linear l;
    l.out_ = out, l.in_ = in;
    l.quantized_ = quantized;
    l.bias_ = std::move(bias);
    l.packed_ = few_rows && packs_for_few_rows(quantized);
    const std::size_t n = static_cast<std::size_t>(out) * static_cast<std::size_t>(in);
    if (quantized) {
        l.scales_.resize(static_cast<std::size_t>(out));
        if (l.packed_)
            l.packed_s8_ = PackedS8::empty(out, in, arena);
        else
            l.qweight_ = RawBuffer<std::int8_t>(n);
    } else if (l.packed_) {
        l.packed_f32_ = PackedF32::empty(out, in, arena);
    } else {
        l.weight_ = huge_vector<float>(n);
    }
    return l;
}

// Chooses between the float stores by packed_ alone, so it may only be called on a layer that is
// not quantised.
void Linear::set_row(int r, const float* w) {
    if (packed_)
        packed_f32_.set_row(r, w);
    else
        std::copy_n(w, in_, weight_.data() + static_cast<std::size_t>(r) * in_);
}

void Linear::set_row(int r, const std::int8_t* q, float scale) {
    scales_[static_cast<std::size_t>(r)] = scale;
    if (packed_)
        packed_s8_.set_row(r, q);
    else
        std::copy_n(q, in_, qweight_.data() + static_cast<std::size_t>(r) * in_);
}

// Row-major storage has no padding, so only the packed forms need this step.
void Linear::finish_rows() {
    if (!packed_) return;
    if (quantized_)
        packed_s8_.finish();
    else
        packed_f32_.finish();
}

// Does nothing when already packed or when the processor lacks the kernels. It reads the row-major
// weights, so it has to come before prepare_for_rows(), which empties them. Both copies exist
// until the packing is done.
void Linear::pack_for_few_rows(WeightArena* arena) {
    if (packed_ || !packs_for_few_rows(quantized_)) return;
    if (quantized_) {
        packed_s8_ = PackedS8::pack(qweight_.data(), out_, in_, arena);
        qweight_.release();
    } else {
        packed_f32_ = PackedF32::pack(weight_.data(), out_, in_, arena);
        std::vector<float>().swap(weight_);
    }
    packed_ = true;
}

void Linear::prepare_for_rows(int rows) {
    if (packed_ || quantized_ || prepared_ || weight_.empty()) return;
    prepared_ = std::make_unique<const PreparedWeights>(weight_.data(), out_, in_, rows);
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<float>().swap(weight_);
}

// Packed layers use the panel kernels and the others go through the matrix engine. The context's
// scratch buffers are written here, so two calls running at once need separate contexts.
void Linear::forward(ComputeContext& ctx, const float* x, int rows, float* y, Epilogue e) const {
    const float* bias = bias_.empty() ? nullptr : bias_.data();
    if (packed_) {
        if (!quantized_) {
            cpu::gemv_f32(packed_f32_, x, rows, in_, bias, y, out_, e);
            return;
        }
        // The rows are spaced by k4 because the kernel reads whole groups of four: 10 inputs take
        // 12 bytes per row.
        const std::int64_t ldq = packed_s8_.k4;
        const std::size_t n_in = static_cast<std::size_t>(rows) * ldq;
        // The buffers only grow, so a context reused for smaller inputs does not allocate again.
        if (ctx.quantized_u8.size() < n_in) ctx.quantized_u8.resize(n_in);
        if (ctx.row_scales.size() < static_cast<std::size_t>(rows)) ctx.row_scales.resize(rows);
        cpu::quantize_rows_u8(x, rows, in_, in_, ctx.quantized_u8.data(), ldq, ctx.row_scales.data());
        cpu::gemv_s8(packed_s8_, ctx.quantized_u8.data(), rows, ldq, ctx.row_scales.data(), scales_.data(), bias, y,
                     out_, e);
        return;
    }
    const auto shape = MatmulShape::nt(rows, out_, in_, in_, in_, out_);
    if (prepared_) {
        ctx.mm.f32(shape, x, *prepared_, y, bias, e);
        return;
    }
    if (!quantized()) {
        ctx.mm.f32(shape, x, weight_.data(), y, bias, e);
        return;
    }
    const std::size_t n_in = static_cast<std::size_t>(rows) * in_;
    if (ctx.quantized.size() < n_in) resize_huge(ctx.quantized, n_in);
    if (ctx.row_scales.size() < static_cast<std::size_t>(rows)) ctx.row_scales.resize(rows);
    const std::size_t n_out = static_cast<std::size_t>(rows) * out_;
    if (ctx.accumulators.size() < n_out) resize_huge(ctx.accumulators, n_out);
    // Quantise, multiply, scale back: the row scales written here are needed again by dequantize,
    // so row_scales must stay untouched in between.
    cpu::quantize_input_rows(x, rows, in_, ctx.quantized.data(), ctx.row_scales.data());
    ctx.mm.s8(shape, ctx.quantized.data(), qweight_.data(), ctx.accumulators.data());
    cpu::dequantize(ctx.accumulators.data(), rows, out_, ctx.row_scales.data(), scales_.data(), bias, y, e);
}

// Rebuilds one row as floats from whichever form is held. Quantised values are multiplied by 1 /
// scale, so they are approximations of the weights that were quantised: with a scale of 254, a
// stored 127 reads as about 0.5.
void Linear::row(int r, float* out) const {
    const std::size_t base = static_cast<std::size_t>(r) * in_;
    if (packed_) {
        if (!quantized_) {
            for (int c = 0; c < in_; ++c) out[c] = packed_f32_.at(r, c);
            return;
        }
        const float inv = 1.0f / scales_[static_cast<std::size_t>(r)];
        for (int c = 0; c < in_; ++c) out[c] = static_cast<float>(packed_s8_.at(r, c)) * inv;
        return;
    }
    if (prepared_) throw WhisperError("a row of weights laid out for the matrix products was asked for");
    if (!quantized()) {
        for (int c = 0; c < in_; ++c) out[c] = weight_[base + c];
        return;
    }
    const float inv = 1.0f / scales_[static_cast<std::size_t>(r)];
    for (int c = 0; c < in_; ++c) out[c] = static_cast<float>(qweight_.data()[base + c]) * inv;
}

// Forms that were released have size 0 and drop out of the sum, so weights are not counted twice
// after a conversion.
std::size_t Linear::bytes() const {
    return weight_.size() * 4 + qweight_.size() + scales_.size() * 4 + bias_.size() * 4 +
           (packed_ ? (quantized_ ? packed_s8_.bytes() : packed_f32_.bytes()) : 0) +
           (prepared_ ? prepared_->bytes() : 0);
}

}  // namespace tellwise::whisper
