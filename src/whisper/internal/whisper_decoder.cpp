/*
 * Runs the text decoder step by step over a DecoderState that the caller owns. start() must come
 * first: it projects one encoder output to each layer's cross-attention keys and values, sizes the
 * caches and sets length to 0. forward() then embeds the new tokens, passes them through the
 * layers and appends their self-attention keys and values to the cache; logits() scores the hidden
 * states it gives. Between steps, reorder() changes which past each hypothesis reads. The work
 * buffers are members, so one decoder object runs one forward() at a time, even over different
 * states.
 */
#include "whisper/internal/whisper_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/parallel.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// The first layer speaks for the whole decoder, because start() picks one storage form for all
// layers from this answer. Without layers it is false.
bool WhisperDecoder::half_cross() const {
    return !w_.decoder_layers.empty() && w_.decoder_layers.front().cross_kv.quantized();
}

void WhisperDecoder::start(ComputeContext& ctx, DecoderState& state, const float* encoder_out, int batch,
                           int capacity) {
    const int d = w_.dims.d_model, L = w_.dims.decoder_layers, T = w_.dims.n_audio_ctx, H = w_.dims.decoder_heads;
    state.batch = batch;
    state.length = 0;
    // A larger request is cut to the text context without an error, so read state.capacity rather
    // than the value asked for.
    state.capacity = std::min(capacity, w_.dims.n_text_ctx);
    state.rows.assign(static_cast<std::size_t>(batch) * state.capacity, 0);
    const bool half = half_cross();
    const bool bf16 = half && cpu::shared_bf16_supported(d / H);
    state.cross_bf16 = bf16;
    // One pair of vectors gets L entries and the other none. forward() tells the modes apart by
    // whether cross_kt_half is empty, so the unused pair must not keep entries from an earlier
    // window.
    state.cross_kt.resize(half ? 0 : L);
    state.cross_v.resize(half ? 0 : L);
    state.cross_kt_half.resize(half ? L : 0);
    state.cross_v_half.resize(half ? L : 0);
    state.self_k.resize(L);
    state.self_v.resize(L);
    const std::size_t cache = static_cast<std::size_t>(batch) * state.capacity * d;
    const std::size_t kt_size = cpu::shared_keys_size(T, H, d / H), v_size = static_cast<std::size_t>(T) * d;
    // Each layer's keys and values, projected and then (in 16-bit mode) laid
    // out in float32, pass through the window's scratch on their way.
    const std::size_t kv_size = static_cast<std::size_t>(T) * 2 * d;
    // In 16-bit mode three blocks follow each other: the raw projection, the laid-out keys, the
    // laid-out values. In float32 mode the layouts go straight into the state and the first block
    // is enough; with T = 1500 and d = 512 that is 1500 * 2 * 512 = 1,536,000 floats. encoder_out
    // must not lie in this scratch, which may move here and is overwritten below.
    const std::size_t scratch = kv_size + (half ? kt_size + v_size : 0);
    if (ctx.window_scratch.size() < scratch) resize_huge(ctx.window_scratch, scratch);
    float* const kv = ctx.window_scratch.data();
    float* const laid_out = kv + kv_size;
    for (int i = 0; i < L; ++i) {
        w_.decoder_layers[i].cross_kv.forward(ctx, encoder_out, T, kv);
        if (!half) {
            resize_huge(state.cross_kt[i], kt_size);
            resize_huge(state.cross_v[i], v_size);
        }
        float* kt = half ? laid_out : state.cross_kt[i].data();
        float* v = half ? laid_out + kt_size : state.cross_v[i].data();
        // A row of kv holds one position's d key floats and then its d value floats, hence the
        // stride of 2 * d and the start of the values at kv + d.
        cpu::layout_shared_keys(kv, 2 * d, T, H, d / H, kt);
        cpu::layout_shared_values(kv + d, 2 * d, T, H, d / H, v);
        if (bf16) {
            // The sizes count 32-bit words, each a pair of bfloat16 numbers, while the vectors
            // hold 16-bit elements, so they need twice as many.
            resize_huge(state.cross_kt_half[i], 2 * cpu::shared_bf16_keys_words(T, H));
            resize_huge(state.cross_v_half[i], 2 * cpu::shared_bf16_values_words(T, H));
            cpu::layout_shared_bf16(kt, v, T, H, reinterpret_cast<std::uint32_t*>(state.cross_kt_half[i].data()),
                                    reinterpret_cast<std::uint32_t*>(state.cross_v_half[i].data()));
        } else if (half) {
            resize_huge(state.cross_kt_half[i], kt_size);
            resize_huge(state.cross_v_half[i], v_size);
            cpu::to_half(kt, kt_size, state.cross_kt_half[i].data());
            cpu::to_half(v, v_size, state.cross_v_half[i].data());
        }
        // Positions past `length` are never read, so old contents may stay.
        if (state.self_k[i].size() < cache) resize_huge(state.self_k[i], cache);
        if (state.self_v[i].size() < cache) resize_huge(state.self_v[i], cache);
    }
}

// Rows are grouped by hypothesis: row b * n_new + i is new token i of hypothesis b, in tokens as
// in hidden. The length and token checks throw before the cache is touched, so the state is then
// as it was.
void WhisperDecoder::forward(ComputeContext& ctx, DecoderState& state, const int* tokens, int n_new,
                             std::vector<float>& hidden) {
    const int d = w_.dims.d_model, B = state.batch, rows = B * n_new, ctx_len = state.capacity;
    const int t0 = state.length;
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
        if (tok < 0 || tok >= w_.dims.n_vocab) throw WhisperError("token id outside the vocabulary");
        float* xr = x_.data() + static_cast<std::size_t>(r) * d;
        w_.embeddings.row(tok, xr);
        // r % n_new is the token's place within its own hypothesis: with t0 = 4 and n_new = 3,
        // rows 0 to 5 take positions 4, 5, 6, 4, 5, 6.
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
        // One hypothesis per task: each alone is too little work to share
        // out, and its attention would otherwise run on one thread.
        parallel_for(B, B > 1, [&](int b) {
            const std::size_t per_slot = static_cast<std::size_t>(ctx_len) * d;
            std::int32_t* rows_b = state.rows.data() + static_cast<std::size_t>(b) * ctx_len;
            for (int i = 0; i < n_new; ++i) {
                const float* src = qkv_.data() + static_cast<std::size_t>(b * n_new + i) * 3 * d;
                // Another hypothesis may be reading slot b meanwhile, but only at positions below
                // t0, and the writes start at t0, so the tasks do not meet in the cache.
                const std::size_t at = b * per_slot + static_cast<std::size_t>(t0 + i) * d;
                std::memcpy(kc + at, src + d, sizeof(float) * d);
                std::memcpy(vc + at, src + 2 * d, sizeof(float) * d);
                rows_b[t0 + i] = b;
            }
            AttentionArgs a;
            a.q = qkv_.data() + static_cast<std::size_t>(b) * n_new * 3 * d, a.q_stride = 3 * d;
            // The keys and values start at slot 0, not at slot b: after a reorder the past may lie
            // in other slots, and rows_b names the slot for each position.
            a.k = kc, a.k_stride = d;
            a.v = vc, a.v_stride = d;
            a.row_slots = rows_b, a.slot_stride = static_cast<std::int64_t>(per_slot);
            a.out = attn_.data() + static_cast<std::size_t>(b) * n_new * d, a.out_stride = d;
            a.n_q = n_new, a.n_kv = t0 + n_new, a.heads = H, a.head_dim = d / H, a.causal_offset = t0;
            cpu::attention(ctx.mm, ctx.scratch, a);
        });
        // ADD sums into x_, which still holds the layer's input because the norm wrote to ln_;
        // this is the residual connection.
        l.self_out.forward(ctx, attn_.data(), rows, x_.data(), Epilogue::ADD);

        // Cross-attention: every hypothesis reads the same encoder keys/values.
        cpu::layer_norm(x_.data(), rows, d, l.cross_ln.gamma.data(), l.cross_ln.beta.data(), eps, ln_.data());
        l.cross_q.forward(ctx, ln_.data(), rows, q_.data());
        AttentionArgs a;
        a.q = q_.data(), a.q_stride = d;
        a.out = attn_.data(), a.out_stride = d;
        // The rows of all hypotheses form one list of queries, since they share the same keys and
        // values.
        a.n_q = rows, a.n_kv = w_.dims.n_audio_ctx, a.heads = H, a.head_dim = d / H;
        if (state.cross_kt_half.empty()) {
            cpu::attention_shared(a, state.cross_kt[li].data(), state.cross_v[li].data());
        } else if (state.cross_bf16) {
            cpu::attention_shared_bf16(a, reinterpret_cast<const std::uint32_t*>(state.cross_kt_half[li].data()),
                                       reinterpret_cast<const std::uint32_t*>(state.cross_v_half[li].data()));
        } else {
            cpu::attention_shared_half(a, state.cross_kt_half[li].data(), state.cross_v_half[li].data());
        }
        l.cross_out.forward(ctx, attn_.data(), rows, x_.data(), Epilogue::ADD);

        cpu::layer_norm(x_.data(), rows, d, l.ffn_ln.gamma.data(), l.ffn_ln.beta.data(), eps, ln_.data());
        l.fc1.forward(ctx, ln_.data(), rows, ffn_.data(), Epilogue::GELU);
        l.fc2.forward(ctx, ffn_.data(), rows, x_.data(), Epilogue::ADD);
    }
    // Raised only after the last layer, so if a layer throws, the length is still t0 and the next
    // call writes over the partly filled positions.
    state.length = t0 + n_new;
    hidden.resize(n);
    cpu::layer_norm(x_.data(), rows, d, w_.decoder_ln.gamma.data(), w_.decoder_ln.beta.data(), eps, hidden.data());
}

void WhisperDecoder::logits(ComputeContext& ctx, const float* hidden, int rows, float* out) const {
    w_.output_projection().forward(ctx, hidden, rows, out);
}

// parents may repeat or drop hypotheses, and each entry must be an index into the old batch. With
// capacity 4, length 2 and parents {1, 1}, both children get the slots 1, 1 for positions 0 and 1;
// child 0 then writes position 2 into slot 0, so its row reads 1, 1, 0.
void WhisperDecoder::reorder(DecoderState& state, const std::vector<int>& parents) const {
    const std::size_t cap = static_cast<std::size_t>(state.capacity);
    const std::size_t per = cap * w_.dims.d_model;
    const int nb = static_cast<int>(parents.size());
    // Each child reads its parent's past where it lies and writes its new
    // positions into its own slot.
    std::vector<std::int32_t> rows(nb * cap);
    // Copied into a fresh table because a child may overwrite the row of a parent that a later
    // child still needs.
    for (int i = 0; i < nb; ++i)
        std::copy_n(state.rows.begin() + static_cast<std::ptrdiff_t>(parents[i] * cap), state.length,
                    rows.begin() + static_cast<std::ptrdiff_t>(i * cap));
    state.rows = std::move(rows);
    // The caches grow for a larger batch but never shrink: after parents {3}, the one hypothesis
    // left still reads its past from slot 3. Growing has to keep the old contents, since the rows
    // point into them.
    for (auto* caches : {&state.self_k, &state.self_v})
        for (auto& cache : *caches)
            if (cache.size() < nb * per) resize_huge(cache, nb * per);
    state.batch = nb;
}

}  // namespace tellwise::whisper
