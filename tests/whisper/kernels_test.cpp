// Every optimised kernel against its plain reference, on random data, with
// the tolerance stated per kernel. The shapes are those the runtime uses
// (scaled down) plus awkward ones: a single row, odd sizes, strided views.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "kernel_test_data.h"
#include "support/test_support.h"
#include "whisper/internal/fft.h"
#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/reference_kernels.h"
#include "whisper/internal/stored_tensor.h"
#include "whisper/whisper_error.h"

using namespace tellwise::whisper;

namespace {

using test::max_abs_diff;
using test::random_vector;

// run(out, e) for a GELU, a sum into what `out` held (a residual
// connection) and both, against the plain values `want` so treated.
template <class Run>
void expect_epilogues(const std::vector<float>& want, float tolerance, Run&& run) {
    // The output starts with random values, not zeros, so a kernel that overwrites where it should
    // add, or adds where it should overwrite, gives a visibly different result.
    const auto before = random_vector(want.size(), 4);
    std::vector<float> gelu_want = want;
    ref::gelu(gelu_want.data(), gelu_want.size());
    for (const Epilogue e : {Epilogue::GELU, Epilogue::ADD, Epilogue::GELU_ADD}) {
        const bool gelu = e != Epilogue::ADD, add = e != Epilogue::GELU;
        std::vector<float> out = before, expect(want.size());
        // The GELU applies to the product alone and the old content is added afterwards: GELU_ADD
        // means before + gelu(want), not gelu(before + want).
        for (std::size_t i = 0; i < expect.size(); ++i)
            expect[i] = (add ? before[i] : 0.0f) + (gelu ? gelu_want[i] : want[i]);
        run(out.data(), e);
        EXPECT_LT(max_abs_diff(out.data(), expect.data(), out.size()), tolerance) << static_cast<int>(e);
    }
}

struct MatmulCase {
    std::string name;
    // The input is m rows of k values, the weights n rows of k, the result m rows of n; k is the
    // dimension summed over.
    int m, n, k;
    bool bias;
};
TELLWISE_PRINT_ROW_BY_NAME(MatmulCase)

class MatmulKernel : public ::testing::TestWithParam<MatmulCase> {};

// float32 GEMM (weights given as [N, K] as every linear layer stores them):
// relative tolerance 1e-5 of sqrt(K) for summation order.
TEST_P(MatmulKernel, Float32MatchesReference) {
    const auto& c = GetParam();
    const auto a = random_vector(static_cast<std::size_t>(c.m) * c.k, 1);
    const auto w = random_vector(static_cast<std::size_t>(c.n) * c.k, 2);
    const auto b = random_vector(static_cast<std::size_t>(c.n), 3);
    std::vector<float> got(static_cast<std::size_t>(c.m) * c.n), want(got.size());
    // All three matrices are dense here, so their row lengths are k, k and n.
    const auto shape = MatmulShape::nt(c.m, c.n, c.k, c.k, c.k, c.n);
    MatmulEngine mm;
    mm.f32(shape, a.data(), w.data(), got.data(), c.bias ? b.data() : nullptr);
    ref::matmul(shape, a.data(), w.data(), want.data(), c.bias ? b.data() : nullptr);
    // Rounding error grows roughly with the square root of the number of terms: k = 64 allows 1e-5
    // * 8 * 4 = 3.2e-4, k = 1000 about 1.3e-3.
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f * std::sqrt(static_cast<float>(c.k)) * 4);
    // The cached primitive gives the same again.
    std::vector<float> again(got.size());
    mm.f32(shape, a.data(), w.data(), again.data(), c.bias ? b.data() : nullptr);
    // Exact equality is right here, unlike against the reference: the same primitive on the same
    // input adds in the same order. The output buffer is a different one, and the count of one
    // shows that its address is not part of the cache key.
    EXPECT_EQ(again, got);
    EXPECT_EQ(mm.cached_primitives(), 1u);

    // The epilogues inside the primitive: one more primitive each.
    expect_epilogues(want, 1e-5f * std::sqrt(static_cast<float>(c.k)) * 4, [&](float* out, Epilogue e) {
        mm.f32(shape, a.data(), w.data(), out, c.bias ? b.data() : nullptr, e);
    });
    // The plain product's primitive plus one for each of GELU, ADD and GELU_ADD. The epilogue is
    // therefore part of the cache key.
    EXPECT_EQ(mm.cached_primitives(), 4u);
}

// float32 weights laid out beforehand, for the product's rows and for
// another count (which still works): as the reference, epilogues too.
TEST_P(MatmulKernel, PreparedWeightsGiveTheSameProducts) {
    const auto& c = GetParam();
    const auto a = random_vector(static_cast<std::size_t>(c.m) * c.k, 1);
    const auto w = random_vector(static_cast<std::size_t>(c.n) * c.k, 2);
    const auto b = random_vector(static_cast<std::size_t>(c.n), 3);
    const float* bias = c.bias ? b.data() : nullptr;
    const auto shape = MatmulShape::nt(c.m, c.n, c.k, c.k, c.k, c.n);
    std::vector<float> want(static_cast<std::size_t>(c.m) * c.n);
    ref::matmul(shape, a.data(), w.data(), want.data(), bias);
    const float tolerance = 1e-5f * std::sqrt(static_cast<float>(c.k)) * 4;
    MatmulEngine mm;
    // The row count given to PreparedWeights may suit the layout to a product size but must not
    // limit it: weights prepared for m + 7 rows still serve a product of m rows.
    for (const int rows : {c.m, c.m + 7}) {
        SCOPED_TRACE(rows);
        const PreparedWeights prepared(w.data(), c.n, c.k, rows);
        // A prepared layout may add padding, so its size has a lower bound and no exact value.
        EXPECT_GE(prepared.bytes(), w.size() * sizeof(float));
        // Filled with 9 so that an output the product leaves unwritten, or adds to, stands out.
        std::vector<float> got(want.size(), 9.0f);
        mm.f32(shape, a.data(), prepared, got.data(), bias);
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), tolerance);
        expect_epilogues(want, tolerance,
                         [&](float* out, Epilogue e) { mm.f32(shape, a.data(), prepared, out, bias, e); });
    }
    // Weights of another shape are refused, not read out of bounds.
    const PreparedWeights other(w.data(), c.n, c.k, c.m);
    std::vector<float> out(want.size());
    // Asking for one output fewer than was prepared is already refused, although the weights in
    // memory would cover it.
    EXPECT_THROW(mm.f32(MatmulShape::nt(c.m, c.n - 1, c.k, c.k, c.k, c.n - 1), a.data(), other, out.data()),
                 tellwise::WhisperError);
}

// int8 GEMM: integer results are exact.
TEST_P(MatmulKernel, Int8MatchesReferenceExactly) {
    const auto& c = GetParam();
    std::mt19937 rng(7);
    // The range leaves out -128, which scaling a row by 127 / max|row| cannot produce either. The
    // draw is made in int and then narrowed because the standard distribution does not support
    // 8-bit types.
    std::uniform_int_distribution<int> dist(-127, 127);
    std::vector<std::int8_t> a(static_cast<std::size_t>(c.m) * c.k), w(static_cast<std::size_t>(c.n) * c.k);
    for (auto& x : a) x = static_cast<std::int8_t>(dist(rng));
    for (auto& x : w) x = static_cast<std::int8_t>(dist(rng));
    // 32 bits are enough for an exact sum: the longest case adds 1000 products of at most 127 *
    // 127, about 16.1 million.
    std::vector<std::int32_t> got(static_cast<std::size_t>(c.m) * c.n), want(got.size());
    const auto shape = MatmulShape::nt(c.m, c.n, c.k, c.k, c.k, c.n);
    MatmulEngine mm;
    mm.s8(shape, a.data(), w.data(), got.data());
    ref::matmul_s8(shape, a.data(), w.data(), want.data());
    EXPECT_EQ(got, want);
}

// Each row runs through all the MatmulKernel tests. Its name becomes the end of the test name, so
// it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MatmulKernel,
    ::testing::Values(MatmulCase{"single_row", 1, 97, 64, true}, MatmulCase{"beam_rows", 5, 300, 64, true},
                      MatmulCase{"encoder_like", 150, 192, 64, true}, MatmulCase{"odd_sizes", 37, 53, 29, false},
                      MatmulCase{"long_k", 3, 8, 1000, false}, MatmulCase{"conv_like", 1500, 64, 192, true}),
    [](const auto& info) { return info.param.name; });

TEST(Kernels, StridedBatchedMatmulMatchesReference) {
    // Per-head slices of a fused [T, 3d] matrix, as attention reads them.
    const int T = 40, d = 24, H = 3, dh = d / H;
    const auto qkv = random_vector(static_cast<std::size_t>(T) * 3 * d, 4);
    MatmulShape s;
    // Element (h, i, x) of the left operand lies at h * a_bs + i * a_rs + x * a_cs. With d = 24
    // and 3 heads of 8, head 1, time 2, component 3 is at 8 + 144 + 3 = 155.
    s.batch = H, s.m = T, s.n = T, s.k = dh;
    s.a_bs = dh, s.a_rs = 3 * d, s.a_cs = 1;
    // Row and column strides trade places against the left operand: b is read as its transpose,
    // straight from the fused matrix without a copy.
    s.b_bs = dh, s.b_rs = 1, s.b_cs = 3 * d;
    // Each head writes its own dense T by T block, so head 2 starts at 2 * 1600 = 3200.
    s.c_bs = static_cast<std::int64_t>(T) * T, s.c_rs = T, s.c_cs = 1;
    std::vector<float> got(static_cast<std::size_t>(H) * T * T), want(got.size());
    MatmulEngine mm;
    // Queries fill the first d columns of each fused row and keys the next d, hence the offset on
    // the second operand.
    mm.f32(s, qkv.data(), qkv.data() + d, got.data());
    ref::matmul(s, qkv.data(), qkv.data() + d, want.data(), nullptr);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-4f);
}

TEST(Kernels, LayerNormGeluSoftmaxMatchReference) {
    const int rows = 33, cols = 70;
    const auto x = random_vector(static_cast<std::size_t>(rows) * cols, 5, 3.0f);
    const auto g = random_vector(cols, 6), b = random_vector(cols, 7);
    std::vector<float> got(x.size()), want(x.size());
    cpu::layer_norm(x.data(), rows, cols, g.data(), b.data(), 1e-5f, got.data());
    ref::layer_norm(x.data(), rows, cols, g.data(), b.data(), 1e-5f, want.data());
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f);

    // gelu and softmax work in place, so both buffers are loaded with the input again before each
    // of them; layer_norm above writes to a separate output.
    got = x, want = x;
    cpu::gelu(got.data(), got.size());
    ref::gelu(want.data(), want.size());
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f);

    got = x, want = x;
    cpu::softmax(got.data(), rows, cols, 0.3f);
    ref::softmax(want.data(), rows, cols, 0.3f);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-6f);

    // log_softmax takes one row, so it reads just the first cols values of x.
    std::vector<float> lg(cols), lw(cols);
    cpu::log_softmax(x.data(), cols, lg.data());
    ref::log_softmax(x.data(), cols, lw.data());
    EXPECT_LT(max_abs_diff(lg.data(), lw.data(), cols), 1e-5f);

    // A vocabulary-sized row with disabled entries (the logits filter's
    // lowest float) and a masked tail: they stay far below every live
    // entry and the live ones agree within 5e-5 (the log of a float sum of
    // 44,000 terms, against the reference's double).
    const int V = 51865;
    auto logits = random_vector(V, 13, 4.0f);
    // Disables every seventh entry, index 0 included, so live and disabled values lie side by side
    // throughout the row.
    for (int i = 0; i < V; i += 7) logits[i] = std::numeric_limits<float>::lowest();
    std::vector<float> vg(V), vw(V), vp(V);
    cpu::log_softmax(logits.data(), V, vg.data());
    plain::log_softmax(logits.data(), V, vp.data());
    ref::log_softmax(logits.data(), V, vw.data());
    for (int i = 0; i < V; ++i) {
        if (i % 7 == 0) {
            // The disabled entries are held to a bound and not to the reference's value: what
            // matters is that they cannot compete with a live token.
            ASSERT_LT(vg[i], -1e30f) << i;
            continue;
        }
        ASSERT_NEAR(vg[i], vw[i], 5e-5f) << i;
        ASSERT_NEAR(vp[i], vw[i], 5e-5f) << i;
    }

    // The timestamp rule's figures over the same row and parts of it
    // (masked tails, a part that is all disabled): the maximum exactly, the
    // log-sum-exp within 2e-5 of the double sum.
    for (const auto& [from, n] :
         std::vector<std::pair<int, int>>{{0, V}, {50364, V - 50364}, {7, 1}, {3, 70}, {0, 1}}) {
        // The part at 50364 holds the last 1501 entries. The parts {7, 1} and {0, 1} are one
        // disabled entry each, so even a part without a live value must give its maximum.
        SCOPED_TRACE(testing::Message() << from << " +" << n);
        const float* x = logits.data() + from;
        // Subtracting the maximum first makes the largest term exp(0) = 1, so the sum cannot
        // overflow and its logarithm is defined. Disabled entries add 0 next to a live maximum.
        double mx = -std::numeric_limits<double>::infinity(), sum = 0.0;
        for (int i = 0; i < n; ++i) mx = std::max(mx, static_cast<double>(x[i]));
        for (int i = 0; i < n; ++i) sum += std::exp(x[i] - mx);
        EXPECT_EQ(cpu::max_value(x, n), static_cast<float>(mx));
        EXPECT_EQ(plain::max_value(x, n), static_cast<float>(mx));
        const float top = static_cast<float>(mx);
        // sum_exp expects the maximum from the caller and returns the sum relative to it, so top
        // is added back after the logarithm. For the single entry at 7 the sum is exp(0) = 1 and
        // its logarithm 0, so no tolerance is granted.
        EXPECT_NEAR(top + std::log(cpu::sum_exp(x, n, top)), mx + std::log(sum), n == 1 && from == 7 ? 0.0 : 2e-5);
        EXPECT_NEAR(top + std::log(plain::sum_exp(x, n, top)), mx + std::log(sum), n == 1 && from == 7 ? 0.0 : 2e-5);
    }
}

// The candidate search's skip: the first token whose score is not at or
// below the threshold, for start points and lengths around the vector
// width, a score exactly at the threshold (skipped), and a NaN (found, as
// the one-by-one comparison would).
TEST(Kernels, FirstAboveFindsTheNextPossibleCandidate) {
    std::vector<float> row(1000, -5.0f);
    // The values lie near the start, in the middle and just before the end, two of them next to
    // each other, so a search can begin before, between or after them.
    row[3] = 1.0f, row[40] = 0.5f, row[41] = 2.0f, row[517] = 0.25f, row[998] = 0.75f;
    row[600] = std::numeric_limits<float>::quiet_NaN();
    auto brute = [&](int from, int n, float shift, float base, float threshold) {
        // The comparison is negated on purpose: a NaN makes <= false and is found, while a plain >
        // would pass over it. Subtracting the shift before adding the base also matters, as
        // another order can round to the other side of the threshold.
        for (int t = from; t < n; ++t)
            if (!((row[t] - shift) + base <= threshold)) return t;
        // Returning n means that nothing was found, also for an empty range such as from = n =
        // 1000.
        return n;
    };
    struct Case {
        int from, n;
        float shift, base, threshold;
    };
    // The shifted cases round: 0.1f - 0.3f + 0.2f is not 0 in floats.
    const std::vector<Case> cases = {
        {0, 1000, 0.0f, 0.0f, 0.0f},    {4, 1000, 0.0f, 0.0f, 0.0f},     {42, 1000, 0.0f, 0.0f, 0.0f},
        {42, 1000, 0.0f, 0.0f, 0.25f},  {42, 517, 0.0f, 0.0f, 0.0f},     {42, 518, 0.0f, 0.0f, 0.0f},
        {601, 1000, 0.0f, 0.0f, 0.7f},  {601, 999, 0.0f, -0.5f, 0.2f},   {601, 1000, 0.0f, 1.0f, 1.75f},
        {0, 17, 0.0f, -1.0f, 0.5f},     {999, 1000, 0.0f, 0.0f, -6.0f},  {1000, 1000, 0.0f, 0.0f, -100.0f},
        {5, 33, 0.0f, 0.0f, -5.0f},     {5, 33, 0.0f, 0.0f, -5.5f},      {42, 1000, 1.5f, 0.5f, -0.1f},
        {601, 1000, 0.3f, 0.2f, 0.65f}, {601, 1000, -0.25f, 0.0f, 1.0f}, {0, 1000, 0.3f, 0.2f, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " n " << c.n << " shift " << c.shift << " base "
                                        << c.base << " threshold " << c.threshold);
        const int want = brute(c.from, c.n, c.shift, c.base, c.threshold);
        // Limits 517 and 518 from start 42 both give 517, for different reasons: the first finds
        // nothing and returns its limit, the second finds the 0.25 stored there. With threshold
        // 0.25 that entry is skipped and the NaN at 600 is the answer.
        EXPECT_EQ(cpu::first_above(row.data(), c.from, c.n, c.shift, c.base, c.threshold), want);
        EXPECT_EQ(plain::first_above(row.data(), c.from, c.n, c.shift, c.base, c.threshold), want);
    }
    // No number in the row exceeds 10, so the NaN is the one thing that can stop this search.
    EXPECT_EQ(cpu::first_above(row.data(), 518, 1000, 0.0f, 0.0f, 10.0f), 600);  // the NaN
}

TEST(Kernels, QuantizeAndDequantizeMatchReference) {
    const int rows = 9, cols = 50;
    auto x = random_vector(static_cast<std::size_t>(rows) * cols, 8);
    std::fill(x.begin(), x.begin() + cols, 0.0f);  // an all-zero row keeps scale 127
    std::vector<std::int8_t> qg(x.size()), qw(x.size());
    std::vector<float> sg(rows), sw(rows);
    cpu::quantize_rows(x.data(), rows, cols, qg.data(), sg.data());
    ref::quantize_rows(x.data(), rows, cols, qw.data(), sw.data());
    // Levels and scales must match exactly: a level that differs by one would change the integer
    // sums built on it.
    EXPECT_EQ(qg, qw);
    EXPECT_EQ(sg, sw);
    EXPECT_EQ(sg[0], 127.0f);
    // Inputs of a product: the same scales, the reference decoder's rounding.
    std::vector<std::int8_t> ig(x.size()), iw(x.size());
    std::vector<float> isg(rows), isw(rows);
    cpu::quantize_input_rows(x.data(), rows, cols, ig.data(), isg.data());
    ref::quantize_input_rows(x.data(), rows, cols, iw.data(), isw.data());
    EXPECT_EQ(ig, iw);
    // Compared with the scales of the weight quantiser, which ties the two functions together:
    // they may round levels differently but must derive the same scale from a row.
    EXPECT_EQ(isg, sw);
    EXPECT_EQ(isw, sw);

    std::vector<std::int32_t> acc(static_cast<std::size_t>(rows) * cols);
    // Spreads the sums over -1000 to 1000 without a random generator: i = 0 gives -1000, i = 54
    // gives 998, and i = 55 wraps round to -966.
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] = static_cast<std::int32_t>(i * 37 % 2001) - 1000;
    const auto cs = random_vector(cols, 9);
    std::vector<float> col_scales(cols);
    // Dequantising divides by these scales, so they are kept at 1 or above, away from zero and
    // from negative values.
    for (int i = 0; i < cols; ++i) col_scales[i] = 1.0f + std::fabs(cs[i]);
    const auto bias = random_vector(cols, 10);
    std::vector<float> got(acc.size()), want(acc.size());
    cpu::dequantize(acc.data(), rows, cols, sg.data(), col_scales.data(), bias.data(), got.data());
    ref::dequantize(acc.data(), rows, cols, sg.data(), col_scales.data(), bias.data(), want.data());
    EXPECT_EQ(got, want);  // the same float operations in the same order

    // The epilogues after the scaling.
    expect_epilogues(want, 1e-5f, [&](float* out, Epilogue e) {
        cpu::dequantize(acc.data(), rows, cols, sg.data(), col_scales.data(), bias.data(), out, e);
    });
}

struct AttentionCase {
    std::string name;
    // A negative causal_offset means no mask. Otherwise query i may see keys 0 to causal_offset +
    // i, so in the causal rows below the offset plus n_q equals n_kv: with 4 queries, 21 keys and
    // offset 17, query 0 sees keys 0 to 17 and query 3 all 21.
    int n_q, n_kv, heads, head_dim, causal_offset;
};
TELLWISE_PRINT_ROW_BY_NAME(AttentionCase)

class AttentionKernel : public ::testing::TestWithParam<AttentionCase> {};

// Attention: 1e-5 absolute (values of order 1).
TEST_P(AttentionKernel, MatchesReference) {
    const auto& c = GetParam();
    const int d = c.heads * c.head_dim;
    // Queries come from rows of width 3 * d and keys from rows of width 2 * d with the values d
    // floats behind them, so a kernel that ignores the strides reads the wrong numbers.
    const auto q = random_vector(static_cast<std::size_t>(c.n_q) * 3 * d, 11);
    const auto kv = random_vector(static_cast<std::size_t>(c.n_kv) * 2 * d, 12);
    AttentionArgs a;
    a.q = q.data(), a.q_stride = 3 * d;
    a.k = kv.data(), a.k_stride = 2 * d;
    a.v = kv.data() + d, a.v_stride = 2 * d;
    a.n_q = c.n_q, a.n_kv = c.n_kv, a.heads = c.heads, a.head_dim = c.head_dim, a.causal_offset = c.causal_offset;
    std::vector<float> got(static_cast<std::size_t>(c.n_q) * d), want(got.size());
    a.out = got.data(), a.out_stride = d;
    MatmulEngine mm;
    cpu::KernelScratch scratch;
    cpu::attention(mm, scratch, a);
    // From here on want holds the reference result, which the kernels below are measured against
    // until the end of the test fills it anew. Copies of a made after this line point to want as
    // well and need an output of their own.
    a.out = want.data();
    ref::attention(a);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f);
    if (c.causal_offset < 0) {
        // Keys and values laid out once (the decoder's cross-attention),
        // both twins; key padding must be zero and a.k, a.v are never read.
        std::vector<float> kt(cpu::shared_keys_size(c.n_kv, c.heads, c.head_dim), 7.0f);
        std::vector<float> vh(static_cast<std::size_t>(c.n_kv) * d);
        cpu::layout_shared_keys(a.k, a.k_stride, c.n_kv, c.heads, c.head_dim, kt.data());
        cpu::layout_shared_values(a.v, a.v_stride, c.n_kv, c.heads, c.head_dim, vh.data());
        // The padded count is a multiple of 64 with room for all keys, so 150 keys take at least
        // 192 places. The buffer began full of sevens, so the zeros checked below must have been
        // written by the layout step.
        const int padded = cpu::shared_keys_padded(c.n_kv);
        ASSERT_EQ(padded % 64, 0);
        for (int h = 0; h < c.heads; ++h)
            for (int j = 0; j < padded; ++j)
                for (int x = 0; x < c.head_dim; ++x)
                    ASSERT_EQ(kt[cpu::shared_key_offset(c.n_kv, c.head_dim, h, j, x)],
                              j < c.n_kv ? a.k[j * a.k_stride + h * c.head_dim + x] : 0.0f);
        std::vector<float> plain_kt(kt.size(), 7.0f);
        plain::layout_shared_keys(a.k, a.k_stride, c.n_kv, c.heads, c.head_dim, plain_kt.data());
        // Whole buffers are compared, padding included. The layouts are thus interchangeable, and
        // the plain kernel below can read the keys laid out by the cpu function.
        ASSERT_EQ(plain_kt, kt) << "the two key layouts differ";
        AttentionArgs shared = a;
        // With null pointers, a kernel that went back to the original keys or values would crash
        // instead of quietly giving the right answer.
        shared.k = shared.v = nullptr;
        shared.out = got.data();
        // Cleared before each kernel, because the result of the one before would let a kernel that
        // writes nothing pass.
        std::fill(got.begin(), got.end(), 0.0f);
        plain::attention_shared(shared, kt.data(), vh.data());
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "shared keys, plain";
        std::fill(got.begin(), got.end(), 0.0f);
        cpu::attention_shared(shared, kt.data(), vh.data());
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "shared keys";

        // Half precision: against the reference on keys and values rounded
        // to half, so the same 1e-5 holds.
        auto kv_half = kv;
        // Going to half and back gives float operands with exactly the precision the half kernels
        // see, so their rounding does not count as an error of the kernel.
        for (auto& x : kv_half) x = half_to_float(float_to_half(x));
        AttentionArgs rounded = a;
        rounded.k = kv_half.data(), rounded.v = kv_half.data() + d;
        std::vector<float> want_half(got.size());
        rounded.out = want_half.data();
        ref::attention(rounded);
        std::vector<std::uint16_t> kt_half(kt.size()), vh_half(vh.size());
        // Converts the finished float layout element by element, so the order and the zero padding
        // carry over to the half buffers.
        cpu::to_half(kt.data(), kt.size(), kt_half.data());
        cpu::to_half(vh.data(), vh.size(), vh_half.data());
        for (std::size_t i = 0; i < kt.size(); ++i) ASSERT_EQ(kt_half[i], float_to_half(kt[i])) << i;
        std::fill(got.begin(), got.end(), 0.0f);
        plain::attention_shared_half(shared, kt_half.data(), vh_half.data());
        EXPECT_LT(max_abs_diff(got.data(), want_half.data(), got.size()), 1e-5f) << "half, plain";
        std::fill(got.begin(), got.end(), 0.0f);
        cpu::attention_shared_half(shared, kt_half.data(), vh_half.data());
        EXPECT_LT(max_abs_diff(got.data(), want_half.data(), got.size()), 1e-5f) << "half";

        // bfloat16 pairs: against the reference with the same operands
        // rounded (1e-5), and within 2e-2 of float32.
        if (cpu::shared_bf16_supported(c.head_dim)) {
            AttentionArgs b = a;
            // Makes the reference round its operands to bfloat16 too, which separates errors of
            // the kernel from the loss of precision in the format.
            b.bf16_products = true;
            std::vector<float> want_bf16(got.size());
            b.out = want_bf16.data();
            ref::attention(b);
            std::vector<std::uint32_t> kw(cpu::shared_bf16_keys_words(c.n_kv, c.heads), 7u),
                vw(cpu::shared_bf16_values_words(c.n_kv, c.heads), 7u);
            // Built from the float layouts kt and vh, not from the original rows, so both must
            // already be filled.
            cpu::layout_shared_bf16(kt.data(), vh.data(), c.n_kv, c.heads, kw.data(), vw.data());
            std::fill(got.begin(), got.end(), 0.0f);
            cpu::attention_shared_bf16(shared, kw.data(), vw.data());
            EXPECT_LT(max_abs_diff(got.data(), want_bf16.data(), got.size()), 1e-5f) << "bfloat16";
            // bfloat16 keeps 8 significant bits, a relative rounding error of up to about 0.4% per
            // operand, so against full precision a much wider bound is needed.
            EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 2e-2f) << "bfloat16 against float32";
        }
    }
    // The row kernels below serve a few queries at a time, so the cases with 100 and 150 unmasked
    // queries end here.
    if (c.n_q >= 16 && c.causal_offset < 0) return;
    // The decoder's form, both twins.
    a.out = got.data();
    plain::attention_rows(a);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "plain";
    // The processor is asked first, then the kernel whether it takes this shape. Without both, the
    // AVX-512 calls below must not run: the instructions would be illegal on a processor that
    // lacks them.
    const bool vector_twin = cpu_features().avx512 && avx512::attention_rows_supported(a);
    if (vector_twin) {
        std::fill(got.begin(), got.end(), 0.0f);
        avx512::attention_rows(a);
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "AVX-512";
    }

    // The same positions gathered from three caches (hypotheses sharing a
    // past): position j in cache j % 3 (shuffled), everything else poison.
    constexpr int SLOTS = 3;
    const std::int64_t per_slot = static_cast<std::int64_t>(c.n_kv) * 2 * d;
    // A NaN read from the wrong cache passes through the products and the softmax into the output,
    // where an ordinary wrong number might be too small to notice.
    std::vector<float> caches(SLOTS * per_slot, std::numeric_limits<float>::quiet_NaN());
    std::vector<std::int32_t> slots(c.n_kv);
    for (int j = 0; j < c.n_kv; ++j) {
        slots[j] = (j * 2 + 1) % SLOTS;
        // A row keeps its position j within the cache it moves to, and its key and value move
        // together. In causal_prompt, where d = 16 and a cache holds 96 floats, row 2 goes to slot
        // 2, at 2 * 96 + 2 * 32 = 256.
        std::copy_n(kv.data() + j * 2 * d, 2 * d, caches.data() + slots[j] * per_slot + j * 2 * d);
    }
    AttentionArgs gathered = a;
    gathered.k = caches.data(), gathered.v = caches.data() + d;
    // Key j is now found at slots[j] * slot_stride + j * k_stride. The strides copied from a stay
    // valid because each cache is laid out like kv.
    gathered.row_slots = slots.data(), gathered.slot_stride = per_slot;
    gathered.out = got.data();
    // The gathered rows hold the same keys and values as before, so the result for the contiguous
    // cache is still the expected one.
    plain::attention_rows(gathered);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "gathered rows, plain";
    if (vector_twin) {
        std::fill(got.begin(), got.end(), 0.0f);
        avx512::attention_rows(gathered);
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "gathered rows, AVX-512";
    }
    std::fill(got.begin(), got.end(), 0.0f);
    // Leaves the choice of kernel to cpu::attention, with the engine and scratch memory already
    // used by the first call, so leftovers from that call must not affect the result.
    cpu::attention(mm, scratch, gathered);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "gathered rows, chosen kernel";
    // This step has to stay last because it overwrites want. It checks the reference's own
    // gathering against got, which has just been compared with the contiguous result.
    std::fill(want.begin(), want.end(), 0.0f);
    gathered.out = want.data();
    ref::attention(gathered);
    EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f) << "gathered rows, reference";
}

INSTANTIATE_TEST_SUITE_P(Shapes, AttentionKernel,
                         ::testing::Values(AttentionCase{"encoder_like", 150, 150, 4, 16, -1},
                                           AttentionCase{"cross_one_query", 1, 150, 2, 32, -1},
                                           AttentionCase{"cross_beams", 5, 150, 2, 32, -1},
                                           AttentionCase{"causal_prompt", 3, 3, 2, 8, 0},
                                           AttentionCase{"causal_step", 1, 9, 2, 8, 8},
                                           AttentionCase{"encoder_whisper_heads", 100, 100, 3, 64, -1},
                                           AttentionCase{"cross_whisper_heads", 1, 1500, 8, 64, -1},
                                           AttentionCase{"cross_five_beams", 5, 1500, 8, 64, -1},
                                           AttentionCase{"odd_key_count", 3, 37, 2, 16, -1},
                                           AttentionCase{"odd_keys_whisper_heads", 5, 45, 2, 64, -1},
                                           AttentionCase{"causal_whisper_heads", 4, 21, 4, 64, 17},
                                           AttentionCase{"long_cache_odd_heads_split", 2, 400, 3, 64, 398}),
                         [](const auto& info) { return info.param.name; });

TEST(Kernels, Conv1dMatchesReference) {
    for (int stride : {1, 2}) {
        SCOPED_TRACE(stride);
        // An odd number of frames leaves stride 2 with an uneven end, and different channel counts
        // show up any swap of input and output.
        const int T = 31, cin = 12, cout = 20;
        const auto x = random_vector(static_cast<std::size_t>(T) * cin, 13);
        // Three weights for each pair of output and input channel: the kernel is three frames
        // wide.
        const auto w = random_vector(static_cast<std::size_t>(cout) * cin * 3, 14);
        const auto b = random_vector(cout, 15);
        const int t_out = conv1d_out_time(T, stride);
        std::vector<float> got(static_cast<std::size_t>(t_out) * cout), want(got.size());
        ref::conv1d({x.data(), T, cin, w.data(), b.data(), cout, stride, want.data()});
        // The optimised convolution takes its weights in a rearranged form made once beforehand,
        // while the reference reads w as it is. The prepared copy must outlive the call, which
        // receives only a pointer to it.
        const auto prepared = cpu::conv1d_prepare_weight(w.data(), cout, cin);
        MatmulEngine mm;
        cpu::KernelScratch scratch;
        cpu::conv1d(mm, scratch, {x.data(), T, cin, prepared.data(), b.data(), cout, stride, got.data()});
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-5f);
    }
}

// FFT against the plain DFT: 1e-9 relative in double.
TEST(Kernels, FftMatchesDirectDft) {
    // The lengths include 1, where the transform returns its input, a prime, powers of two, the
    // mixed 400 = 16 * 25, and 49 = 7 * 7, which has no factor 2, 3 or 5.
    for (int n : {1, 2, 5, 12, 400, 49}) {
        SCOPED_TRACE(n);
        const auto re = random_vector(static_cast<std::size_t>(n), 16),
                   im = random_vector(static_cast<std::size_t>(n), 17);
        std::vector<std::complex<double>> in(n), out(n);
        for (int i = 0; i < n; ++i) in[i] = {re[i], im[i]};
        Fft(n).forward(in.data(), out.data());
        for (int k = 0; k < n; ++k) {
            std::complex<double> s = 0.0;
            // The definition summed term by term, with a negative exponent and no division by n;
            // forward has to follow both conventions.
            for (int j = 0; j < n; ++j) s += in[j] * std::polar(1.0, -2.0 * M_PI * j * k / n);
            // The bound grows with the number of terms: 4e-7 at n = 400.
            EXPECT_LT(std::abs(out[k] - s), 1e-9 * n) << "bin " << k;
        }
    }
}

}  // namespace

namespace {
TEST(Kernels, OneEngineServesSeveralShapes) {
    MatmulEngine mm;
    // The first shape returns after a different one, so the engine must pick the matching
    // primitive again and not the one used last.
    for (auto [m, n, k] : {std::tuple{3000, 64, 240}, std::tuple{1500, 64, 192}, std::tuple{3000, 64, 240}}) {
        const auto a = random_vector(static_cast<std::size_t>(m) * k, 1);
        const auto w = random_vector(static_cast<std::size_t>(n) * k, 2);
        const auto b = random_vector(static_cast<std::size_t>(n), 3);
        std::vector<float> got(static_cast<std::size_t>(m) * n), want(got.size());
        const auto shape = MatmulShape::nt(m, n, k, k, k, n);
        mm.f32(shape, a.data(), w.data(), got.data(), b.data());
        ref::matmul(shape, a.data(), w.data(), want.data(), b.data());
        EXPECT_LT(max_abs_diff(got.data(), want.data(), got.size()), 1e-4f);
    }
}
}  // namespace
