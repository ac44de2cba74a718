/*
 * Runs matrix products through oneDNN and keeps the prepared primitives for reuse. f32() and s8()
 * ask Impl::get() for the primitive that fits the shape, kind and epilogue, which is built on
 * first use, and Impl::run() binds the caller's pointers to it and executes. The stream and the
 * scratch buffer are shared by all primitives, so an engine runs one product at a time. Nothing is
 * evicted, so the cache grows with each new shape.
 */
#include "whisper/kernels/matmul_engine.h"

#include <dnnl.hpp>

#include <unordered_map>

#include "whisper/huge_pages.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// Multiplies by the transpose of a row-major W [n, k] without copying it: the strides of B are
// swapped, so B[2][5] is read at W[5 * ldw + 2].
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

// All that is fixed when a primitive is built and differs between calls must be here, or a product
// would run with another's setup. Pointers are left out because run() binds them anew.
struct Key {
    int kind;  // 0 f32, 1 f32 with bias, 2 s8
    Epilogue epilogue;
    decltype(MatmulShape{}.key()) shape;
    bool operator<(const Key& o) const {
        return std::tie(kind, epilogue, shape) < std::tie(o.kind, o.epilogue, o.shape);
    }
};

struct Cached {
    dnnl::matmul prim;
    dnnl::memory::desc a, b, c, bias;
    std::size_t scratch_bytes = 0;
};

// The shapes are a [m, k], b [k, n] and c [m, n], with strides counted in elements, not bytes. A
// batch of 1 is described as a plain matrix, so its batch strides are not used.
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
}  // namespace

struct MatmulEngine::Impl {
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    std::map<Key, Cached> cache;
    std::vector<std::uint8_t> scratch;

    Cached& get(const MatmulShape& s, int kind, Epilogue e = Epilogue::STORE) {
        Key key{kind, e, s.key()};
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        Cached c;
        const dt in = kind == 2 ? dt::s8 : dt::f32;
        const dt out = kind == 2 ? dt::s32 : dt::f32;
        c.a = describe(s, 'a', in);
        c.b = describe(s, 'b', in);
        c.c = describe(s, 'c', out);
        dnnl::primitive_attr attr;
        // In user mode the primitive takes its scratch memory from run(), so one buffer as large
        // as the greediest primitive serves them all.
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        if (e != Epilogue::STORE) {
            dnnl::post_ops ops;
            // Post-ops run in the order they are appended, so GELU_ADD gives c + gelu(a * b +
            // bias): the old contents of c are added after the activation and do not pass through
            // it.
            if (e == Epilogue::GELU || e == Epilogue::GELU_ADD)
                ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
            if (e == Epilogue::ADD || e == Epilogue::GELU_ADD) ops.append_sum(1.0f);
            attr.set_post_ops(ops);
        }
        try {
            dnnl::matmul::primitive_desc pd;
            if (kind == 1) {
                // The bias is one row of n values that oneDNN broadcasts over the m rows, and over
                // the batch too. It needs as many dimensions as the product, hence the two forms.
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
        // The reference stays valid while later shapes are added, because std::map does not move
        // its elements.
        return cache.emplace(key, std::move(c)).first->second;
    }

    void run(Cached& c, void* a, void* b, void* out, const float* bias) {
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
        // Execution may be asynchronous; after the wait the output is complete and the caller may
        // reuse its buffers.
        stream.wait();
    }
};

MatmulEngine::MatmulEngine() : impl_(std::make_unique<Impl>()) {}
MatmulEngine::~MatmulEngine() = default;

void MatmulEngine::f32(const MatmulShape& s, const float* a, const float* b, float* c, const float* bias, Epilogue e) {
    // The kind follows from the pointer, so a bias is passed exactly when the primitive was built
    // with one.
    auto& p = impl_->get(s, bias ? 1 : 0, e);
    impl_->run(p, const_cast<float*>(a), const_cast<float*>(b), c, bias);
}

// Gives raw 32-bit sums with no scaling or epilogue. A single term is at most 128 * 128 = 16384,
// so a sum fits for k up to 131071.
void MatmulEngine::s8(const MatmulShape& s, const std::int8_t* a, const std::int8_t* b, std::int32_t* c) {
    auto& p = impl_->get(s, 2);
    impl_->run(p, const_cast<std::int8_t*>(a), const_cast<std::int8_t*>(b), c, nullptr);
}

std::size_t MatmulEngine::cached_primitives() const {
    return impl_->cache.size();
}

}  // namespace tellwise::whisper
