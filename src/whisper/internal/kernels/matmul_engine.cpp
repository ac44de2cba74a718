/*
 * Runs matrix products through oneDNN, building a primitive the first time a combination of shape,
 * strides, types, bias, epilogue and weight layout is asked for and reusing it from a map
 * afterwards. The public calls pick a kind, `get` finds or creates the entry, and `run` binds the
 * caller's buffers to it and waits for the result. Weights can be reordered beforehand into a
 * layout oneDNN picks, and the product then reads that buffer in place of the plain matrix. Every
 * primitive of one engine works in the same scratch buffer, so its calls must not overlap. Setup
 * errors from oneDNN come out as WhisperError.
 */
#include "whisper/internal/kernels/matmul_engine.h"

#include <dnnl.hpp>

#include <unordered_map>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/packed_weights.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

MatmulShape MatmulShape::nt(std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t lda, std::int64_t ldw,
                            std::int64_t ldc) {
    MatmulShape s;
    s.m = m, s.n = n, s.k = k;
    s.a_rs = lda, s.a_cs = 1;
    s.b_rs = 1, s.b_cs = ldw;  // B[k][n] = W[n][k]
    s.c_rs = ldc, s.c_cs = 1;
    return s;
}

MatmulShape MatmulShape::nn(std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t lda, std::int64_t ldb,
                            std::int64_t ldc) {
    MatmulShape s;
    s.m = m, s.n = n, s.k = k;
    s.a_rs = lda, s.a_cs = 1;
    s.b_rs = ldb, s.b_cs = 1;
    s.c_rs = ldc, s.c_cs = 1;
    return s;
}

namespace {
using dt = dnnl::memory::data_type;

// Holds everything that changes the built primitive and no data pointers, so two weight matrices
// of equal shape and strides share one entry.
struct Key {
    int kind;  // 0 f32, 1 f32 with bias, 2 s8
    Epilogue epilogue;
    decltype(MatmulShape{}.key()) shape;
    std::int64_t prepared_rows;  // weights prepared for this many rows, or 0 for plain ones
    bool operator<(const Key& o) const {
        return std::tie(kind, epilogue, shape, prepared_rows) < std::tie(o.kind, o.epilogue, o.shape, o.prepared_rows);
    }
};

struct Cached {
    dnnl::matmul prim;
    dnnl::memory::desc a, b, c, bias;
    std::size_t scratch_bytes = 0;
};

// Operand 'a' is [m, k], 'b' is [k, n] and 'c' is [m, n]. A batch of 1 gives a two-dimensional
// descriptor and drops the batch stride, which is why nt and nn can leave those strides at 0.
dnnl::memory::desc describe(const MatmulShape& s, char which, dt type) {
    using dims = dnnl::memory::dims;
    const std::int64_t r = which == 'a' ? s.m : which == 'b' ? s.k : s.m;
    const std::int64_t c = which == 'a' ? s.k : which == 'b' ? s.n : s.n;
    const std::int64_t bs = which == 'a' ? s.a_bs : which == 'b' ? s.b_bs : s.c_bs;
    const std::int64_t rs = which == 'a' ? s.a_rs : which == 'b' ? s.b_rs : s.c_rs;
    const std::int64_t cs = which == 'a' ? s.a_cs : which == 'b' ? s.b_cs : s.c_cs;
    if (s.batch == 1) return dnnl::memory::desc(dims{r, c}, type, dims{rs, cs});
    return dnnl::memory::desc(dims{s.batch, r, c}, type, dims{bs, rs, cs});
}
// The product [rows, k] x [k, n] with oneDNN free to choose the weights'
// layout: the layout prepared weights take.
dnnl::memory::desc preferred_weights(const dnnl::engine& engine, std::int64_t n, std::int64_t k, std::int64_t rows) {
    // Only the weights are left open; input and output are fixed as dense row-major. The answer
    // can depend on `rows`, so that number is kept with the weights and enters the cache key.
    const dnnl::memory::desc a({rows, k}, dt::f32, dnnl::memory::format_tag::ab),
        b({k, n}, dt::f32, dnnl::memory::format_tag::any), c({rows, n}, dt::f32, dnnl::memory::format_tag::ab);
    return dnnl::matmul::primitive_desc(dnnl::matmul::desc(a, b, c), engine).weights_desc();
}

}  // namespace

struct PreparedWeights::Impl {
    std::int64_t n = 0, k = 0, rows = 0;
    dnnl::memory::desc desc;
    RawBuffer<std::uint8_t> data;
};

PreparedWeights::PreparedWeights(const float* w, std::int64_t n, std::int64_t k, std::int64_t rows)
    : impl_(std::make_unique<Impl>()) {
    impl_->n = n, impl_->k = k, impl_->rows = rows;
    try {
        dnnl::engine engine(dnnl::engine::kind::cpu, 0);
        dnnl::stream stream(engine);
        impl_->desc = preferred_weights(engine, n, k, rows);
        // The size comes from the descriptor because a blocked layout may be padded beyond n * k
        // floats.
        impl_->data.resize(impl_->desc.get_size());
        // B [k, n] = W^T: W's rows are B's columns.
        dnnl::memory plain(dnnl::memory::desc({k, n}, dt::f32, dnnl::memory::dims{1, k}), engine,
                           const_cast<float*>(w));
        dnnl::memory laid(impl_->desc, engine, impl_->data.data());
        dnnl::reorder(plain, laid).execute(stream, plain, laid);
        stream.wait();
    } catch (const dnnl::error& e) {
        throw WhisperError(std::string("weights cannot be laid out for the matrix products: ") + e.what());
    }
}

PreparedWeights::~PreparedWeights() = default;

std::int64_t PreparedWeights::n() const {
    return impl_->n;
}
std::int64_t PreparedWeights::k() const {
    return impl_->k;
}
std::size_t PreparedWeights::bytes() const {
    return impl_->data.size();
}

struct MatmulEngine::Impl {
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    std::map<Key, Cached> cache;
    std::vector<std::uint8_t> scratch;

    Cached& get(const MatmulShape& s, int kind, Epilogue e = Epilogue::STORE,
                const PreparedWeights::Impl* prepared = nullptr) {
        MatmulShape k = s;
        // Callers with different strides for B thus reach the same entry, since those strides play
        // no part once the weights are prepared.
        if (prepared) k.b_bs = k.b_rs = k.b_cs = 0;  // the prepared layout stands for them
        Key key{kind, e, k.key(), prepared ? prepared->rows : 0};
        auto it = cache.find(key);
        // References into a std::map stay valid when later entries are added.
        if (it != cache.end()) return it->second;
        Cached c;
        const dt in = kind == 2 ? dt::s8 : dt::f32;
        const dt out = kind == 2 ? dt::s32 : dt::f32;
        c.a = describe(s, 'a', in);
        c.b = prepared ? prepared->desc : describe(s, 'b', in);
        c.c = describe(s, 'c', out);
        dnnl::primitive_attr attr;
        // With a user scratchpad the primitive reports its need and `run` supplies the memory, so
        // cached primitives need not each hold their own.
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        if (e != Epilogue::STORE) {
            dnnl::post_ops ops;
            // Post-ops run in the order appended. GELU must precede the sum to give y + gelu(v);
            // the other way round it would be gelu(v + y).
            if (e == Epilogue::GELU || e == Epilogue::GELU_ADD)
                ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
            if (e == Epilogue::ADD || e == Epilogue::GELU_ADD) ops.append_sum(1.0f);
            attr.set_post_ops(ops);
        }
        try {
            dnnl::matmul::primitive_desc pd;
            if (kind == 1) {
                // The bias has size 1 in the row (and batch) dimension, so oneDNN broadcasts its n
                // values over all rows.
                c.bias = s.batch == 1 ? dnnl::memory::desc({1, s.n}, dt::f32, {s.n, 1})
                                      : dnnl::memory::desc({1, 1, s.n}, dt::f32, {s.n, s.n, 1});
                pd = dnnl::matmul::primitive_desc(dnnl::matmul::desc(c.a, c.b, c.bias, c.c), attr, engine);
            } else {
                pd = dnnl::matmul::primitive_desc(dnnl::matmul::desc(c.a, c.b, c.c), attr, engine);
            }
            c.scratch_bytes = pd.scratchpad_desc().get_size();
            c.prim = dnnl::matmul(pd);
        } catch (const dnnl::error& e) {
            throw WhisperError(std::string("matrix product cannot be set up: ") + e.what());
        }
        // Stored only after creation succeeded, so a failed setup leaves no entry behind.
        return cache.emplace(key, std::move(c)).first->second;
    }

    void run(Cached& c, void* a, void* b, void* out, const float* bias) {
        // The buffer only grows: after needs of 1 MB and then 4 MB, a later 1 MB product runs in
        // the 4 MB already there.
        if (scratch.size() < c.scratch_bytes) resize_huge(scratch, c.scratch_bytes);
        std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, dnnl::memory(c.a, engine, a)},
                                                   {DNNL_ARG_WEIGHTS, dnnl::memory(c.b, engine, b)},
                                                   {DNNL_ARG_DST, dnnl::memory(c.c, engine, out)}};
        if (c.scratch_bytes > 0)
            args.emplace(DNNL_ARG_SCRATCHPAD,
                         dnnl::memory(dnnl::memory::desc({static_cast<std::int64_t>(c.scratch_bytes)}, dt::u8, {1}),
                                      engine, scratch.data()));
        if (bias) args.emplace(DNNL_ARG_BIAS, dnnl::memory(c.bias, engine, const_cast<float*>(bias)));
        c.prim.execute(stream, args);
        // Execution may be asynchronous by oneDNN's interface; waiting here lets the caller read
        // `out` and the next call reuse the scratch.
        stream.wait();
    }
};

MatmulEngine::MatmulEngine() : impl_(std::make_unique<Impl>()) {}
MatmulEngine::~MatmulEngine() = default;

void MatmulEngine::f32(const MatmulShape& s, const float* a, const float* b, float* c, const float* bias, Epilogue e) {
    // A null bias selects a different primitive from a non-null one, because one built with a bias
    // expects that argument at execution.
    auto& p = impl_->get(s, bias ? 1 : 0, e);
    impl_->run(p, const_cast<float*>(a), const_cast<float*>(b), c, bias);
}

void MatmulEngine::f32(const MatmulShape& s, const float* a, const PreparedWeights& w, float* c, const float* bias,
                       Epilogue e) {
    // The prepared descriptor is two-dimensional, hence no batches. s.m is not checked: another
    // row count gets its own primitive over the same layout.
    if (s.batch != 1 || s.n != w.n() || s.k != w.k())
        throw WhisperError("product shape does not fit its prepared weights");
    auto& p = impl_->get(s, bias ? 1 : 0, e, w.impl_.get());
    impl_->run(p, const_cast<float*>(a), w.impl_->data.data(), c, bias);
}

// The int32 sums are stored raw, with no bias or epilogue; scaling them back is left to the
// caller.
void MatmulEngine::s8(const MatmulShape& s, const std::int8_t* a, const std::int8_t* b, std::int32_t* c) {
    auto& p = impl_->get(s, 2);
    impl_->run(p, const_cast<std::int8_t*>(a), const_cast<std::int8_t*>(b), c, nullptr);
}

std::size_t MatmulEngine::cached_primitives() const {
    return impl_->cache.size();
}

}  // namespace tellwise::whisper
