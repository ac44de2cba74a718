/*
 * Dense layer that keeps its weights either as floats or as int8 with one scale per output row,
 * beside an optional bias. The factories fill one of the two forms, and forward and row branch on
 * quantized(). The int8 path quantises each input row, multiplies in integers and scales the sums
 * back to floats. Its intermediate arrays live in the ComputeContext, so two calls must not use
 * one context at the same time.
 */
#include "whisper/linear.h"

#include "whisper/kernels/cpu_kernels.h"

namespace tellwise::whisper {

Linear Linear::from_float(std::vector<float> weight, int out, int in, std::vector<float> bias, bool quantize) {
    Linear l;
    l.out_ = out, l.in_ = in;
    l.bias_ = std::move(bias);
    if (quantize) {
        l.qweight_.resize(weight.size());
        l.scales_.resize(static_cast<std::size_t>(out));
        cpu::quantize_rows(weight.data(), out, in, l.qweight_.data(), l.scales_.data());
    } else {
        l.weight_ = std::move(weight);
    }
    return l;
}

Linear Linear::from_int8(std::vector<std::int8_t> weight, std::vector<float> scales, int out, int in,
                         std::vector<float> bias) {
    Linear l;
    l.out_ = out, l.in_ = in;
    l.qweight_ = std::move(weight);
    l.scales_ = std::move(scales);
    l.bias_ = std::move(bias);
    return l;
}

void Linear::forward(ComputeContext& ctx, const float* x, int rows, float* y) const {
    const float* bias = bias_.empty() ? nullptr : bias_.data();
    const auto shape = MatmulShape::nt(rows, out_, in_, in_, in_, out_);
    if (!quantized()) {
        ctx.mm.f32(shape, x, weight_.data(), y, bias);
        return;
    }
    const std::size_t n_in = static_cast<std::size_t>(rows) * in_;
    // The scratch arrays only grow, so a short batch after a long one allocates nothing, and their
    // size() may exceed what this call uses.
    if (ctx.quantized.size() < n_in) ctx.quantized.resize(n_in);
    if (ctx.row_scales.size() < static_cast<std::size_t>(rows)) ctx.row_scales.resize(rows);
    const std::size_t n_out = static_cast<std::size_t>(rows) * out_;
    if (ctx.accumulators.size() < n_out) ctx.accumulators.resize(n_out);
    cpu::quantize_rows(x, rows, in_, ctx.quantized.data(), ctx.row_scales.data());
    ctx.mm.s8(shape, ctx.quantized.data(), qweight_.data(), ctx.accumulators.data());
    cpu::dequantize(ctx.accumulators.data(), rows, out_, ctx.row_scales.data(), scales_.data(), bias, y);
}

void Linear::row(int r, float* out) const {
    const std::size_t base = static_cast<std::size_t>(r) * in_;
    if (!quantized()) {
        for (int c = 0; c < in_; ++c) out[c] = weight_[base + c];
        return;
    }
    // Scales multiply on the way into int8, so reading back divides: with scale 63.5 a stored 127
    // becomes 2.0.
    const float inv = 1.0f / scales_[static_cast<std::size_t>(r)];
    for (int c = 0; c < in_; ++c) out[c] = static_cast<float>(qweight_[base + c]) * inv;
}

std::size_t Linear::bytes() const {
    return weight_.size() * 4 + qweight_.size() + scales_.size() * 4 + bias_.size() * 4;
}

}  // namespace tellwise::whisper
