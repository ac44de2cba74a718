/*
 * Runs the Whisper text decoder step by step for several hypotheses at once. start() prepares a
 * window, forward() appends tokens and returns hidden states, logits() scores them, and reorder()
 * rearranges the hypotheses between steps. What a window has seen so far lives in the caller's
 * DecoderState; its `length` decides where the next tokens go and how much of the cache counts.
 */
#include "whisper/whisper_decoder.h"

#include <algorithm>
#include <cstring>

#include "whisper/kernels/cpu_kernels.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

void WhisperDecoder::start(ComputeContext& ctx, DecoderState& state, const float* encoder_out, int batch,
                           int capacity) {
    const int d = w_.dims.d_model, L = w_.dims.decoder_layers, T = w_.dims.n_audio_ctx;
    state.batch = batch;
    state.length = 0;
    // The capacity is also the stride between hypotheses in the cache, so it has to stay fixed
    // until the next start().
    state.capacity = std::min(capacity, w_.dims.n_text_ctx);
    state.cross_kv.resize(L);
    state.self_k.resize(L);
    state.self_v.resize(L);
    const std::size_t cache = static_cast<std::size_t>(batch) * state.capacity * d;
    for (int i = 0; i < L; ++i) {
        state.cross_kv[i].resize(static_cast<std::size_t>(T) * 2 * d);
        w_.decoder_layers[i].cross_kv.forward(ctx, encoder_out, T, state.cross_kv[i].data());
        // Positions past `length` are never read, so old contents may stay.
        if (state.self_k[i].size() < cache) state.self_k[i].resize(cache);
        if (state.self_v[i].size() < cache) state.self_v[i].resize(cache);
    }
}

// Work buffers belong to the decoder, not to the state, so one decoder can run only one forward()
// at a time, even with separate states.
void WhisperDecoder::forward(ComputeContext& ctx, DecoderState& state, const int* tokens, int n_new,
                             std::vector<float>& hidden) {
    const int d = w_.dims.d_model, B = state.batch, rows = B * n_new, ctx_len = state.capacity;
    const int t0 = state.length;
    // Keeps the new positions inside each hypothesis's part of the cache; one more would spill
    // into the next hypothesis.
    if (t0 + n_new > ctx_len) throw WhisperError("decoder input is longer than its cache");
    const float eps = w_.layer_norm_eps;
    const std::size_t n = static_cast<std::size_t>(rows) * d;
    x_.resize(n);
    ln_.resize(n);
    attn_.resize(n);
    q_.resize(n);
    qkv_.resize(n * 3);
    ffn_.resize(static_cast<std::size_t>(rows) * w_.dims.decoder_ffn);

    for (int r = 0; r < rows; ++r) {
        const int tok = tokens[r];
        // Thrown before the cache or `length` is touched, so the state still stands as it was.
        if (tok < 0 || tok >= w_.dims.n_vocab) throw WhisperError("token id outside the vocabulary");
        float* xr = x_.data() + static_cast<std::size_t>(r) * d;
        w_.embeddings.row(tok, xr);
        // Each hypothesis restarts at t0: with 2 hypotheses, 3 new tokens and t0 = 4, the six rows
        // get positions 4, 5, 6, 4, 5, 6.
        const float* p = w_.decoder_positions.data() + static_cast<std::size_t>(t0 + r % n_new) * d;
        for (int c = 0; c < d; ++c) xr[c] = xr[c] * w_.embedding_scale + p[c];
    }

    const int H = w_.dims.decoder_heads;
    for (std::size_t li = 0; li < w_.decoder_layers.size(); ++li) {
        const auto& l = w_.decoder_layers[li];
        // Self-attention over the cache plus the new positions.
        cpu::layer_norm(x_.data(), rows, d, l.self_ln.gamma.data(), l.self_ln.beta.data(), eps, ln_.data());
        l.self_qkv.forward(ctx, ln_.data(), rows, qkv_.data());
        float* kc = state.self_k[li].data();
        float* vc = state.self_v[li].data();
        for (int b = 0; b < B; ++b) {
            for (int i = 0; i < n_new; ++i) {
                const float* src = qkv_.data() + static_cast<std::size_t>(b * n_new + i) * 3 * d;
                // New keys and values are stored before attention runs, so a token can attend to
                // itself. With a capacity of 448 and t0 = 4, the first new token of hypothesis 1
                // goes to slot 452.
                const std::size_t at = (static_cast<std::size_t>(b) * ctx_len + t0 + i) * d;
                std::memcpy(kc + at, src + d, sizeof(float) * d);
                std::memcpy(vc + at, src + 2 * d, sizeof(float) * d);
            }
            AttentionArgs a;
            a.q = qkv_.data() + static_cast<std::size_t>(b) * n_new * 3 * d, a.q_stride = 3 * d;
            a.k = kc + static_cast<std::size_t>(b) * ctx_len * d, a.k_stride = d;
            a.v = vc + static_cast<std::size_t>(b) * ctx_len * d, a.v_stride = d;
            a.out = attn_.data() + static_cast<std::size_t>(b) * n_new * d, a.out_stride = d;
            // Attention runs once per hypothesis because each has its own keys and values. The
            // offset t0 places the first query after the cached positions, so the causal mask
            // lines up with the cache.
            a.n_q = n_new, a.n_kv = t0 + n_new, a.heads = H, a.head_dim = d / H, a.causal_offset = t0;
            cpu::attention(ctx.mm, ctx.scratch, a);
        }
        // ln_ is free again once the projections have read it, so it doubles as the output buffer
        // of each sublayer before the residual add.
        l.self_out.forward(ctx, attn_.data(), rows, ln_.data());
        cpu::add(x_.data(), ln_.data(), n);

        // Cross-attention: every hypothesis reads the same encoder keys/values.
        cpu::layer_norm(x_.data(), rows, d, l.cross_ln.gamma.data(), l.cross_ln.beta.data(), eps, ln_.data());
        l.cross_q.forward(ctx, ln_.data(), rows, q_.data());
        AttentionArgs a;
        a.q = q_.data(), a.q_stride = d;
        a.k = state.cross_kv[li].data(), a.k_stride = 2 * d;
        // Each row holds K then V, so values start d floats in and both step by 2d. All
        // hypotheses' rows go through in one call.
        a.v = state.cross_kv[li].data() + d, a.v_stride = 2 * d;
        a.out = attn_.data(), a.out_stride = d;
        a.n_q = rows, a.n_kv = w_.dims.n_audio_ctx, a.heads = H, a.head_dim = d / H;
        cpu::attention(ctx.mm, ctx.scratch, a);
        l.cross_out.forward(ctx, attn_.data(), rows, ln_.data());
        cpu::add(x_.data(), ln_.data(), n);

        cpu::layer_norm(x_.data(), rows, d, l.ffn_ln.gamma.data(), l.ffn_ln.beta.data(), eps, ln_.data());
        l.fc1.forward(ctx, ln_.data(), rows, ffn_.data());
        cpu::gelu(ffn_.data(), ffn_.size());
        l.fc2.forward(ctx, ffn_.data(), rows, ln_.data());
        cpu::add(x_.data(), ln_.data(), n);
    }
    // Advanced only after all layers, since each of them needs the old length as t0.
    state.length = t0 + n_new;
    hidden.resize(n);
    cpu::layer_norm(x_.data(), rows, d, w_.decoder_ln.gamma.data(), w_.decoder_ln.beta.data(), eps, hidden.data());
}

void WhisperDecoder::logits(ComputeContext& ctx, const float* hidden, int rows, float* out) const {
    w_.output_projection().forward(ctx, hidden, rows, out);
}

// Builds the new order in `spare` and swaps it in, because parents may repeat or cross: for {1, 0,
// 0}, copying in place would overwrite hypothesis 0 before it is read. Each parent must be an
// index below the old batch. Only the filled positions are copied, and the cross-attention cache
// stays as it is because it is shared.
void WhisperDecoder::reorder(DecoderState& state, const std::vector<int>& parents) const {
    const int d = w_.dims.d_model, ctx_len = state.capacity;
    const std::size_t per = static_cast<std::size_t>(ctx_len) * d;
    const std::size_t used = static_cast<std::size_t>(state.length) * d;
    const int nb = static_cast<int>(parents.size());
    state.spare.resize(static_cast<std::size_t>(nb) * per);
    for (std::size_t li = 0; li < state.self_k.size(); ++li) {
        for (auto* cache : {&state.self_k[li], &state.self_v[li]}) {
            // After a swap `spare` is the previous cache, which is too small when the batch grows,
            // say from 1 to 5.
            if (state.spare.size() < static_cast<std::size_t>(nb) * per) state.spare.resize(static_cast<std::size_t>(nb) * per);
            for (int i = 0; i < nb; ++i)
                std::memcpy(state.spare.data() + i * per, cache->data() + static_cast<std::size_t>(parents[i]) * per,
                            sizeof(float) * used);
            std::swap(*cache, state.spare);
        }
    }
    state.batch = nb;
}

}  // namespace tellwise::whisper
