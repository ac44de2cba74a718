#include "whisper/internal/model_weights.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

// Sizes beyond any published Whisper model by a wide margin; a file that
// claims more is broken, not big.
constexpr std::int64_t MAX_WIDTH = 16384;
constexpr int MAX_LAYERS = 256;
constexpr std::int64_t MAX_POSITIONS = 1 << 16;

// The stretch of stored rows read at a time: it stays in the L2 cache while
// its rows are converted, and the reads stay few. Reading into it, rather
// than through the file's mapping, keeps the stored form of a tensor out of
// the resident memory (mapped pages stay resident until the whole tensor is
// done: 160 MB for small's float32 embeddings) and avoids a page fault per
// 4 KB, which took over half of the load.
constexpr std::size_t READ_BYTES = 512 * 1024;

class Reader {
public:
    Reader(const ModelFile& f, ComputeType c) : f_(f), compute_(c) {}

    [[noreturn]] void fail(const std::string& msg) const { throw WhisperError(fmt::format("{}: {}", f_.file_name(), msg)); }
    std::string what(const std::string& name) const { return f_.describe(name); }

    const ModelFile::Entry& entry(const std::string& name) const {
        const auto* e = f_.find(name);
        if (!e) fail(fmt::format("{} is missing", what(name)));
        return *e;
    }

    void expect_shape(const std::string& name, const std::vector<std::int64_t>& shape) const {
        const auto& e = entry(name);
        if (e.shape != shape)
            fail(fmt::format("{} has shape {}, expected {}", what(name), StoredTensor{name, e.dtype, e.shape, {}}.shape_text(),
                             StoredTensor{name, e.dtype, shape, {}}.shape_text()));
    }

    std::int64_t scalar(const std::string& name) const {
        const auto& e = entry(name);
        if (!e.shape.empty() && !(e.shape.size() == 1 && e.shape[0] == 1))
            fail(fmt::format("{} should be a scalar, has shape {}", what(name), StoredTensor{name, e.dtype, e.shape, {}}.shape_text()));
        return f_.read(name).scalar_int();
    }

    bool has(const std::string& name) const { return f_.contains(name); }

    // A float tensor (float32/16/bf16, or integer with a scale).
    std::vector<float> floats(const std::string& name, const std::vector<std::int64_t>& shape) const {
        expect_shape(name, shape);
        const std::int64_t rows = shape.empty() ? 1 : shape[0];
        std::int64_t cols = 1;
        for (std::size_t i = 1; i < shape.size(); ++i) cols *= shape[i];
        std::vector<float> v = huge_vector<float>(static_cast<std::size_t>(rows * cols));
        each_row(name, rows, cols, [&](std::int64_t r, const float* row) {
            std::memcpy(v.data() + r * cols, row, sizeof(float) * static_cast<std::size_t>(cols));
        });
        return v;
    }

    // Hands the stored bytes of the tensor `e` [rows, row_bytes] to
    // part(first_row, count, bytes) a stretch of whole rows at a time, read
    // into a buffer this thread keeps.
    template <class Part>
    void each_stretch(const ModelFile::Entry& e, std::int64_t rows, std::size_t row_bytes, Part&& part) const {
        const std::int64_t per_read =
            row_bytes == 0 ? std::max<std::int64_t>(rows, 1)
                           : std::max<std::int64_t>(1, static_cast<std::int64_t>(READ_BYTES / row_bytes));
        thread_local RawBuffer<std::uint8_t> stretch;
        stretch.resize(static_cast<std::size_t>(std::min(per_read, rows)) * row_bytes);
        for (std::int64_t r = 0; r < rows; r += per_read) {
            const std::int64_t n = std::min(per_read, rows - r);
            f_.read_part(e, static_cast<std::uint64_t>(r) * row_bytes, stretch.data(),
                         static_cast<std::size_t>(n) * row_bytes);
            part(r, n, stretch.data());
        }
    }

    // Hands every row of the tensor `name` [rows, cols], widened to float32
    // (integers times their inverse scale), to sink(r, row), in order,
    // without a converted copy of the whole tensor. Fails on a value that
    // is not finite.
    template <class Sink>
    void each_row(const std::string& name, std::int64_t rows, std::int64_t cols, Sink&& sink) const {
        const auto& e = entry(name);
        if (e.dtype == DType::INT32) fail(fmt::format("{} is int32, which cannot hold weights", what(name)));
        std::vector<float> scale;
        if (e.dtype == DType::INT8 || e.dtype == DType::INT16) scale = scales(name, e.dtype == DType::INT8 ? rows : 1);
        const std::size_t width = dtype_size(e.dtype);
        const std::size_t row_bytes = static_cast<std::size_t>(cols) * width;
        thread_local std::vector<float> row;
        if (row.size() < static_cast<std::size_t>(cols)) row.resize(static_cast<std::size_t>(cols));
        bool finite = true;
        each_stretch(e, rows, row_bytes, [&](std::int64_t first, std::int64_t n, const std::uint8_t* bytes) {
            for (std::int64_t r = first; r < first + n; ++r) {
                widen_to_float(e.dtype, bytes + static_cast<std::size_t>(r - first) * row_bytes,
                               static_cast<std::size_t>(cols), row.data());
                if (!scale.empty()) {
                    const float inv = 1.0f / (scale.size() == 1 ? scale[0] : scale[static_cast<std::size_t>(r)]);
                    for (std::int64_t c = 0; c < cols; ++c) row[static_cast<std::size_t>(c)] *= inv;
                }
                // Exponent all ones: infinity or NaN. Branch-free, so it vectorises.
                std::uint32_t special = 0;
                for (std::int64_t c = 0; c < cols; ++c)
                    special |= (std::bit_cast<std::uint32_t>(row[static_cast<std::size_t>(c)]) & 0x7f800000u) == 0x7f800000u;
                finite = finite && special == 0;
                sink(r, row.data());
            }
        });
        if (!finite) fail(fmt::format("{} holds a value that is not finite", what(name)));
    }

    std::vector<float> scales(const std::string& weight, std::int64_t count) const {
        const std::string name = weight + "_scale";
        if (!has(name)) fail(fmt::format("{} is quantised but '{}' is missing", what(weight), name));
        const auto& e = entry(name);
        const std::int64_t n = StoredTensor{name, e.dtype, e.shape, {}}.numel();
        if (n != count)
            fail(fmt::format("{} holds {} scales, '{}' needs {}", what(name), n, weight, count));
        auto s = f_.read(name).to_float();
        for (float x : s)
            if (!std::isfinite(x) || x <= 0.0f) fail(fmt::format("{} holds a scale that is not positive", what(name)));
        return s;
    }

    // The layer `scope` [out, in], each row converted and written straight
    // into the layout it is used in (packed for few rows when `few_rows`,
    // into the arena's block when one is given): the matrix is never held
    // in a second form.
    Linear linear(const std::string& scope, std::int64_t out, std::int64_t in, bool with_bias, bool few_rows = false,
                  WeightArena* arena = nullptr) const {
        const std::string wname = scope + "/weight";
        std::vector<float> bias;
        if (with_bias) bias = floats(scope + "/bias", {out});
        expect_shape(wname, {out, in});
        const auto& e = entry(wname);
        const bool int8 = compute_ == ComputeType::INT8;
        const auto cols = static_cast<std::size_t>(in);
        Linear l = Linear::for_rows(static_cast<int>(out), static_cast<int>(in), int8, few_rows, std::move(bias), arena);
        if (int8 && e.dtype == DType::INT8) {
            const auto s = scales(wname, out);
            each_stretch(e, out, cols, [&](std::int64_t first, std::int64_t n, const std::uint8_t* bytes) {
                for (std::int64_t r = first; r < first + n; ++r)
                    l.set_row(static_cast<int>(r), reinterpret_cast<const std::int8_t*>(bytes) + (r - first) * in,
                              s[static_cast<std::size_t>(r)]);
            });
        } else if (int8 && e.dtype == DType::FLOAT16 && cpu::half_rows_supported()) {
            // Straight from the stored halves: widening every row into
            // float32 first took a large part of the load.
            thread_local RawBuffer<std::int8_t> q;
            thread_local std::vector<float> s;
            bool finite = true;
            each_stretch(e, out, cols * 2, [&](std::int64_t first, std::int64_t n, const std::uint8_t* bytes) {
                q.resize(static_cast<std::size_t>(n) * cols);
                if (s.size() < static_cast<std::size_t>(n)) s.resize(static_cast<std::size_t>(n));
                finite = cpu::quantize_half_rows(bytes, static_cast<int>(n), static_cast<int>(in), q.data(), s.data()) &&
                         finite;
                for (std::int64_t i = 0; i < n; ++i)
                    l.set_row(static_cast<int>(first + i), q.data() + i * in, s[static_cast<std::size_t>(i)]);
            });
            if (!finite) fail(fmt::format("{} holds a value that is not finite", what(wname)));
        } else if (int8) {
            thread_local RawBuffer<std::int8_t> q;
            q.resize(cols);
            each_row(wname, out, in, [&](std::int64_t r, const float* row) {
                float scale = 0.0f;
                cpu::quantize_rows(row, 1, static_cast<int>(in), q.data(), &scale);
                l.set_row(static_cast<int>(r), q.data(), scale);
            });
        } else {
            each_row(wname, out, in, [&](std::int64_t r, const float* row) { l.set_row(static_cast<int>(r), row); });
        }
        l.finish_rows();
        return l;
    }

    LayerNormWeights layer_norm(const std::string& scope, std::int64_t d) const {
        return {floats(scope + "/gamma", {d}), floats(scope + "/beta", {d})};
    }

    int count_layers(const std::string& prefix) const {
        int n = 0;
        while (n <= MAX_LAYERS && has(fmt::format("{}/layer_{}/ffn/linear_0/weight", prefix, n))) ++n;
        if (n > MAX_LAYERS) fail(fmt::format("more than {} {} layers is absurd", MAX_LAYERS, prefix));
        if (n == 0) fail(fmt::format("no {} layers (variable '{}/layer_0/ffn/linear_0/weight' is missing)", prefix, prefix));
        return n;
    }

private:
    const ModelFile& f_;
    ComputeType compute_;
};

// Runs the tasks on up to omp_get_max_threads() threads (this one
// included), each with a one-thread OpenMP team; rethrows the error of the
// first failing task in list order.
void run_tasks(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
            try {
                tasks[i]();
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const int threads = std::max(1, std::min(omp_get_max_threads(), static_cast<int>(tasks.size())));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&] {
            omp_set_num_threads(1);
            work();
        });
    const int own = omp_get_max_threads();
    omp_set_num_threads(1);
    work();
    omp_set_num_threads(own);
    for (auto& h : helpers) h.join();
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace

ModelWeights ModelWeights::load(const ModelFile& file, ComputeType compute) {
    Reader r(file, compute);
    ModelWeights w;
    w.compute = compute;
    ModelDims& d = w.dims;

    const auto& conv1 = r.entry("encoder/conv1/weight");
    if (conv1.shape.size() != 3 || conv1.shape[2] != 3)
        r.fail(fmt::format("{} has shape {}, expected [d_model, n_mels, 3]", r.what("encoder/conv1/weight"),
                           StoredTensor{"", conv1.dtype, conv1.shape, {}}.shape_text()));
    const std::int64_t dm = conv1.shape[0];
    if (dm <= 0 || dm > MAX_WIDTH) r.fail(fmt::format("model width {} is absurd", dm));
    if (conv1.shape[1] <= 0 || conv1.shape[1] > 512) r.fail(fmt::format("{} mel bins is absurd", conv1.shape[1]));
    d.d_model = static_cast<int>(dm);
    d.n_mels = static_cast<int>(conv1.shape[1]);

    auto heads = [&](const std::string& name) {
        const std::int64_t h = r.scalar(name);
        if (h <= 0 || h > dm || dm % h != 0)
            r.fail(fmt::format("{} = {} does not divide the model width {}", r.what(name), h, dm));
        return static_cast<int>(h);
    };
    d.encoder_heads = heads("encoder/num_heads");
    d.decoder_heads = heads("decoder/num_heads");
    d.encoder_layers = r.count_layers("encoder");
    d.decoder_layers = r.count_layers("decoder");

    const auto& pos = r.entry("encoder/position_encodings/encodings");
    if (pos.shape.size() != 2 || pos.shape[1] != dm || pos.shape[0] < 1500 || pos.shape[0] > MAX_POSITIONS)
        r.fail(fmt::format("{} has shape {}, expected [1500, {}]", r.what("encoder/position_encodings/encodings"),
                           StoredTensor{"", pos.dtype, pos.shape, {}}.shape_text(), dm));
    d.n_audio_ctx = 1500;
    const auto& dpos = r.entry("decoder/position_encodings/encodings");
    if (dpos.shape.size() != 2 || dpos.shape[1] != dm || dpos.shape[0] < 8 || dpos.shape[0] > MAX_POSITIONS)
        r.fail(fmt::format("{} has shape {}, expected [448, {}]", r.what("decoder/position_encodings/encodings"),
                           StoredTensor{"", dpos.dtype, dpos.shape, {}}.shape_text(), dm));
    d.n_text_ctx = static_cast<int>(dpos.shape[0]);
    const auto& emb = r.entry("decoder/embeddings/weight");
    if (emb.shape.size() != 2 || emb.shape[1] != dm || emb.shape[0] < 8 || emb.shape[0] > (1 << 22))
        r.fail(fmt::format("{} has shape {}, expected [n_vocab, {}]", r.what("decoder/embeddings/weight"),
                           StoredTensor{"", emb.dtype, emb.shape, {}}.shape_text(), dm));
    d.n_vocab = static_cast<int>(emb.shape[0]);

    auto ffn_width = [&](const std::string& layer0) {
        const auto& e = r.entry(layer0 + "/ffn/linear_0/weight");
        if (e.shape.size() != 2 || e.shape[0] <= 0 || e.shape[0] > 8 * MAX_WIDTH)
            r.fail(fmt::format("{} has an absurd shape", r.what(layer0 + "/ffn/linear_0/weight")));
        return static_cast<int>(e.shape[0]);
    };
    d.encoder_ffn = ffn_width("encoder/layer_0");
    d.decoder_ffn = ffn_width("decoder/layer_0");

    // Decoder attributes: only Whisper's values are supported.
    if (r.has("decoder/pre_norm") && r.scalar("decoder/pre_norm") != 1) r.fail("variable 'decoder/pre_norm' must be 1");
    if (r.has("decoder/activation") && r.scalar("decoder/activation") != 3)
        r.fail(fmt::format("variable 'decoder/activation' = {} is not GELU (3)", r.scalar("decoder/activation")));
    for (const char* off : {"decoder/alibi", "decoder/scale_alibi", "decoder/start_from_zero_embedding"})
        if (r.has(off) && r.scalar(off) != 0) r.fail(fmt::format("{} must be 0", r.what(off)));
    // Without the attribute the reference scales embeddings by sqrt(d).
    const bool scale_embeddings = !r.has("decoder/scale_embeddings") || r.scalar("decoder/scale_embeddings") != 0;
    w.embedding_scale = scale_embeddings ? std::sqrt(static_cast<float>(dm)) : 1.0f;

    // The tensors are converted by a few threads, one task at a time (a
    // layer, the embeddings...), each thread on its own: many small
    // parallel regions would spend the time waking threads instead. A
    // broken model reports the error the sequential order meets first.
    const int M = d.n_mels;
    w.encoder_layers.resize(static_cast<std::size_t>(d.encoder_layers));
    w.decoder_layers.resize(static_cast<std::size_t>(d.decoder_layers));
    // The decoder layers' int8 few-row weights share one block on huge
    // pages (they are read at every token); its size is known before any is
    // read. Their float32 form is four times the size, 1-4 MB a product and
    // so mostly on huge pages anyway; one block for all of it (88 MB at base
    // size) made the first float32 load slower where it was measured.
    std::size_t arena_bytes = 0;
    if (compute == ComputeType::INT8)
        arena_bytes = static_cast<std::size_t>(d.decoder_layers) *
                      (Linear::few_rows_bytes(3 * d.d_model, d.d_model, true) +
                       3 * Linear::few_rows_bytes(d.d_model, d.d_model, true) +
                       Linear::few_rows_bytes(d.decoder_ffn, d.d_model, true) +
                       Linear::few_rows_bytes(d.d_model, d.decoder_ffn, true));
    WeightArena decoder_arena(arena_bytes);
    std::vector<std::function<void()>> tasks;
    tasks.push_back([&] {
        w.conv1_bias = r.floats("encoder/conv1/bias", {dm});
        auto c1 = r.floats("encoder/conv1/weight", {dm, M, 3});
        w.conv1_weight = cpu::conv1d_prepare_weight(c1.data(), d.d_model, M);
        w.conv2_bias = r.floats("encoder/conv2/bias", {dm});
        auto c2 = r.floats("encoder/conv2/weight", {dm, dm, 3});
        w.conv2_weight = cpu::conv1d_prepare_weight(c2.data(), d.d_model, d.d_model);
        auto p = r.floats("encoder/position_encodings/encodings", pos.shape);
        p.resize(static_cast<std::size_t>(1500) * dm);
        w.encoder_positions = std::move(p);
    });
    for (int i = 0; i < d.encoder_layers; ++i)
        tasks.push_back([&, i] {
            const std::string s = fmt::format("encoder/layer_{}", i);
            EncoderLayerWeights& l = w.encoder_layers[static_cast<std::size_t>(i)];
            l.attn_ln = r.layer_norm(s + "/self_attention/layer_norm", dm);
            // Each laid out for the encoder's products as soon as it is
            // read: its plain float32 form is held only meanwhile.
            auto prepared = [&](const std::string& scope, std::int64_t out, std::int64_t in) {
                Linear linear = r.linear(scope, out, in, true);
                linear.prepare_for_rows(d.n_audio_ctx);
                return linear;
            };
            l.qkv = prepared(s + "/self_attention/linear_0", 3 * dm, dm);
            l.attn_out = prepared(s + "/self_attention/linear_1", dm, dm);
            l.ffn_ln = r.layer_norm(s + "/ffn/layer_norm", dm);
            l.fc1 = prepared(s + "/ffn/linear_0", d.encoder_ffn, dm);
            l.fc2 = prepared(s + "/ffn/linear_1", dm, d.encoder_ffn);
        });
    tasks.push_back([&] {
        w.encoder_ln = r.layer_norm("encoder/layer_norm", dm);
        // The output projection runs a few rows per token; embeddings of
        // their own are only looked up.
        w.separate_projection = file.resolve("decoder/projection/weight") != "decoder/embeddings/weight";
        w.embeddings = r.linear("decoder/embeddings", d.n_vocab, dm, false, !w.separate_projection);
        if (w.separate_projection)
            w.projection = r.linear("decoder/projection", d.n_vocab, dm, r.has("decoder/projection/bias"), true);
        w.decoder_positions = r.floats("decoder/position_encodings/encodings", dpos.shape);
    });
    for (int i = 0; i < d.decoder_layers; ++i)
        tasks.push_back([&, i] {
            const std::string s = fmt::format("decoder/layer_{}", i);
            DecoderLayerWeights& l = w.decoder_layers[static_cast<std::size_t>(i)];
            l.self_ln = r.layer_norm(s + "/self_attention/layer_norm", dm);
            // The cross keys/values see all encoder frames at once and stay
            // with the large-matrix path; everything else runs a few rows
            // per token.
            WeightArena* arena = &decoder_arena;
            l.self_qkv = r.linear(s + "/self_attention/linear_0", 3 * dm, dm, true, true, arena);
            l.self_out = r.linear(s + "/self_attention/linear_1", dm, dm, true, true, arena);
            l.cross_ln = r.layer_norm(s + "/attention/layer_norm", dm);
            l.cross_q = r.linear(s + "/attention/linear_0", dm, dm, true, true, arena);
            l.cross_kv = r.linear(s + "/attention/linear_1", 2 * dm, dm, true);
            l.cross_kv.prepare_for_rows(d.n_audio_ctx);
            l.cross_out = r.linear(s + "/attention/linear_2", dm, dm, true, true, arena);
            l.ffn_ln = r.layer_norm(s + "/ffn/layer_norm", dm);
            l.fc1 = r.linear(s + "/ffn/linear_0", d.decoder_ffn, dm, true, true, arena);
            l.fc2 = r.linear(s + "/ffn/linear_1", dm, d.decoder_ffn, true, true, arena);
        });
    tasks.push_back([&] { w.decoder_ln = r.layer_norm("decoder/layer_norm", dm); });
    run_tasks(tasks);
    return w;
}

std::size_t ModelWeights::bytes() const {
    std::size_t n = (conv1_weight.size() + conv1_bias.size() + conv2_weight.size() + conv2_bias.size() +
                     encoder_positions.size() + decoder_positions.size()) * 4;
    auto ln = [](const LayerNormWeights& l) { return (l.gamma.size() + l.beta.size()) * 4; };
    for (const auto& l : encoder_layers)
        n += ln(l.attn_ln) + ln(l.ffn_ln) + l.qkv.bytes() + l.attn_out.bytes() + l.fc1.bytes() + l.fc2.bytes();
    for (const auto& l : decoder_layers)
        n += ln(l.self_ln) + ln(l.cross_ln) + ln(l.ffn_ln) + l.self_qkv.bytes() + l.self_out.bytes() +
             l.cross_q.bytes() + l.cross_kv.bytes() + l.cross_out.bytes() + l.fc1.bytes() + l.fc2.bytes();
    return n + embeddings.bytes() + projection.bytes() + ln(encoder_ln) + ln(decoder_ln);
}

}  // namespace tellwise::whisper
