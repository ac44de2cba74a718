#include "whisper/internal/whisper_encoder.h"

#include <algorithm>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/cpu_kernels.h"

namespace tellwise::whisper {

void WhisperEncoder::encode(ComputeContext& ctx, const float* mel, float* out) {
    const int M = w_.dims.n_mels, d = w_.dims.d_model, T = N_FRAMES, T2 = T / 2;
    const int ffn = w_.dims.encoder_ffn;
    const float eps = w_.layer_norm_eps;

    // Time-major input, so each conv output row reads consecutive rows.
    resize_huge(x_, static_cast<std::size_t>(T) * M);
    for (int m = 0; m < M; ++m)
        for (int t = 0; t < T; ++t) x_[static_cast<std::size_t>(t) * M + m] = mel[static_cast<std::size_t>(m) * T + t];

    const std::size_t n = static_cast<std::size_t>(T2) * d;
    // The first convolution's output, the attention's projections with its
    // result, and the feed-forward's hidden layer are never needed at the
    // same time: one buffer holds whichever is live (12 MB on base instead
    // of 31).
    auto& work = ctx.window_scratch;
    const std::size_t need = std::max({static_cast<std::size_t>(T) * d, n * 4, static_cast<std::size_t>(T2) * ffn});
    if (work.size() < need) resize_huge(work, need);
    float* const conv1_out = work.data();
    float* const qkv = work.data();
    float* const attended = work.data() + n * 3;
    float* const hidden = work.data();

    cpu::conv1d(ctx.mm, ctx.scratch, {x_.data(), T, M, w_.conv1_weight.data(), w_.conv1_bias.data(), d, 1, conv1_out});
    cpu::gelu(conv1_out, static_cast<std::size_t>(T) * d);
    resize_huge(h_, n);
    cpu::conv1d(ctx.mm, ctx.scratch, {conv1_out, T, d, w_.conv2_weight.data(), w_.conv2_bias.data(), d, 2, h_.data()});
    cpu::gelu(h_.data(), h_.size());
    cpu::add(h_.data(), w_.encoder_positions.data(), h_.size());

    resize_huge(ln_, n);
    for (const auto& l : w_.encoder_layers) {
        cpu::layer_norm(h_.data(), T2, d, l.attn_ln.gamma.data(), l.attn_ln.beta.data(), eps, ln_.data());
        l.qkv.forward(ctx, ln_.data(), T2, qkv);
        AttentionArgs a;
        a.q = qkv, a.k = qkv + d, a.v = qkv + 2 * d;
        a.q_stride = a.k_stride = a.v_stride = 3 * d;
        a.out = attended, a.out_stride = d;
        a.n_q = a.n_kv = T2;
        a.heads = w_.dims.encoder_heads, a.head_dim = d / w_.dims.encoder_heads;
        // int8 models trade the attention's last bits for speed as well.
        a.bf16_products = l.qkv.quantized();
        cpu::attention(ctx.mm, ctx.scratch, a);
        l.attn_out.forward(ctx, attended, T2, h_.data(), Epilogue::ADD);

        cpu::layer_norm(h_.data(), T2, d, l.ffn_ln.gamma.data(), l.ffn_ln.beta.data(), eps, ln_.data());
        l.fc1.forward(ctx, ln_.data(), T2, hidden, Epilogue::GELU);
        l.fc2.forward(ctx, hidden, T2, h_.data(), Epilogue::ADD);
    }
    cpu::layer_norm(h_.data(), T2, d, w_.encoder_ln.gamma.data(), w_.encoder_ln.beta.data(), eps, out);
}

}  // namespace tellwise::whisper
