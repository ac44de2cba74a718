// The AVX-512 kernels against their plain twins, and both against the
// reference kernels. Where the processor lacks an extension only the plain
// twin is checked (and the test says so). Tolerances of the few-row
// products over packed weights:
//   int8    - exact: the integer sums are exact and the scaling is the same
//             float operations in the same order (GELU epilogues: 1e-5,
//             the vector erf differs from std::erf by < 2e-7);
//   float32 - 4e-5 * sqrt(K) absolute (values of order sqrt(K)), for the
//             summation order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <random>

#include "kernel_test_data.h"
#include "support/test_support.h"
#include "whisper/internal/compute_context.h"
#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/packed_weights.h"
#include "whisper/internal/kernels/reference_kernels.h"
#include "whisper/internal/linear.h"
#include "whisper/internal/stored_tensor.h"

using namespace tellwise::whisper;

namespace {

using test::max_abs_diff;
using test::random_vector;

float gelu(float v) { return static_cast<float>(0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)))); }

// What the epilogue does to y given the plain value v.
void apply(Epilogue e, float v, float& y) {
    switch (e) {
        case Epilogue::STORE: y = v; break;
        case Epilogue::GELU: y = gelu(v); break;
        case Epilogue::ADD: y += v; break;
        case Epilogue::GELU_ADD: y += gelu(v); break;
    }
}

struct GemvCase {
    std::string name;
    int rows, n, k;
    bool bias;
    Epilogue epilogue;
};
TELLWISE_PRINT_ROW_BY_NAME(GemvCase)

class PackedGemv : public ::testing::TestWithParam<GemvCase> {
protected:
    bool gelu_epilogue() const {
        return GetParam().epilogue == Epilogue::GELU || GetParam().epilogue == Epilogue::GELU_ADD;
    }
    // The starting contents of y (ADD epilogues add to them), with a
    // padded row stride so that writes past a row's end would show.
    std::vector<float> start_y() const {
        const auto& c = GetParam();
        return random_vector(static_cast<std::size_t>(c.rows) * (c.n + 3), 40);
    }
};

TEST_P(PackedGemv, Int8MatchesReferenceProduct) {
    const auto& c = GetParam();
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> dist(-127, 127);
    std::vector<std::int8_t> w(static_cast<std::size_t>(c.n) * c.k);
    for (auto& v : w) v = static_cast<std::int8_t>(dist(rng));
    std::vector<float> w_scales(c.n);
    for (auto& s : w_scales) s = 20.0f + static_cast<float>(dist(rng) + 127);
    const auto bias = random_vector(c.n, 22);
    const float* b = c.bias ? bias.data() : nullptr;
    const int ldx = c.k + 5;
    const auto x = random_vector(static_cast<std::size_t>(c.rows) * ldx, 23, 2.0f);

    // Reference: quantise, exact integer product, dequantise.
    std::vector<float> dense(static_cast<std::size_t>(c.rows) * c.k);
    for (int r = 0; r < c.rows; ++r)
        std::copy_n(x.data() + static_cast<std::size_t>(r) * ldx, c.k, dense.data() + static_cast<std::size_t>(r) * c.k);
    std::vector<std::int8_t> q(dense.size());
    std::vector<float> x_scales(c.rows);
    ref::quantize_input_rows(dense.data(), c.rows, c.k, q.data(), x_scales.data());
    std::vector<std::int32_t> acc(static_cast<std::size_t>(c.rows) * c.n);
    ref::matmul_s8(MatmulShape::nt(c.rows, c.n, c.k, c.k, c.k, c.n), q.data(), w.data(), acc.data());
    std::vector<float> plain_value(acc.size());
    ref::dequantize(acc.data(), c.rows, c.n, x_scales.data(), w_scales.data(), b, plain_value.data());
    auto want = start_y();
    const int ldy = c.n + 3;
    for (int r = 0; r < c.rows; ++r)
        for (int j = 0; j < c.n; ++j)
            apply(c.epilogue, plain_value[static_cast<std::size_t>(r) * c.n + j], want[static_cast<std::size_t>(r) * ldy + j]);

    const auto packed = PackedS8::pack(w.data(), c.n, c.k);
    for (int r = 0; r < c.n; ++r)
        for (int j = 0; j < c.k; ++j) ASSERT_EQ(packed.at(r, j), w[static_cast<std::size_t>(r) * c.k + j]);
    const int ldq = packed.k4 + 8;
    std::vector<std::uint8_t> xu(static_cast<std::size_t>(c.rows) * ldq);
    std::vector<float> xs(c.rows);
    cpu::quantize_rows_u8(x.data(), c.rows, c.k, ldx, xu.data(), ldq, xs.data());
    EXPECT_EQ(xs, x_scales);
    for (int r = 0; r < c.rows; ++r)
        for (int j = 0; j < c.k; ++j)
            ASSERT_EQ(xu[static_cast<std::size_t>(r) * ldq + j], q[static_cast<std::size_t>(r) * c.k + j] + 128);

    const float tol = gelu_epilogue() ? 1e-5f : 0.0f;
    auto plain_y = start_y();
    plain::gemv_s8(packed, xu.data(), c.rows, ldq, xs.data(), w_scales.data(), b, plain_y.data(), ldy, c.epilogue);
    EXPECT_LE(max_abs_diff(plain_y, want), tol);
    if (!cpu_features().vnni) GTEST_SKIP() << "no AVX512-VNNI here: only the plain kernel was checked";
    auto fast_y = start_y();
    avx512::gemv_s8(packed, xu.data(), c.rows, ldq, xs.data(), w_scales.data(), b, fast_y.data(), ldy, c.epilogue);
    EXPECT_LE(max_abs_diff(fast_y, want), tol);
}

TEST_P(PackedGemv, Float32MatchesReferenceProduct) {
    const auto& c = GetParam();
    const auto w = random_vector(static_cast<std::size_t>(c.n) * c.k, 31);
    const auto bias = random_vector(c.n, 32);
    const float* b = c.bias ? bias.data() : nullptr;
    const int ldx = c.k + 5, ldy = c.n + 3;
    const auto x = random_vector(static_cast<std::size_t>(c.rows) * ldx, 33);
    std::vector<float> value(static_cast<std::size_t>(c.rows) * c.n);
    ref::matmul(MatmulShape::nt(c.rows, c.n, c.k, ldx, c.k, c.n), x.data(), w.data(), value.data(), b);
    auto want = start_y();
    for (int r = 0; r < c.rows; ++r)
        for (int j = 0; j < c.n; ++j)
            apply(c.epilogue, value[static_cast<std::size_t>(r) * c.n + j], want[static_cast<std::size_t>(r) * ldy + j]);

    const auto packed = PackedF32::pack(w.data(), c.n, c.k);
    const float tol = 4e-5f * std::sqrt(static_cast<float>(c.k));
    auto plain_y = start_y();
    plain::gemv_f32(packed, x.data(), c.rows, ldx, b, plain_y.data(), ldy, c.epilogue);
    EXPECT_LT(max_abs_diff(plain_y, want), tol);
    if (!cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here: only the plain kernel was checked";
    auto fast_y = start_y();
    avx512::gemv_f32(packed, x.data(), c.rows, ldx, b, fast_y.data(), ldy, c.epilogue);
    EXPECT_LT(max_abs_diff(fast_y, want), tol);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedGemv,
                         ::testing::Values(GemvCase{"one_row", 1, 192, 64, true, Epilogue::STORE},
                                           GemvCase{"beam_rows_residual", 5, 128, 96, true, Epilogue::ADD},
                                           GemvCase{"ffn_gelu", 3, 256, 64, true, Epilogue::GELU},
                                           GemvCase{"gelu_residual", 2, 64, 128, false, Epilogue::GELU_ADD},
                                           GemvCase{"four_rows_residual", 4, 70, 36, true, Epilogue::ADD},
                                           GemvCase{"partial_panel_odd_k", 7, 77, 29, true, Epilogue::STORE},
                                           GemvCase{"many_rows_no_bias", 13, 130, 40, false, Epilogue::STORE},
                                           GemvCase{"vocabulary_like", 1, 1000, 64, false, Epilogue::STORE}),
                         [](const auto& info) { return info.param.name; });

struct LinearCase {
    std::string name;
    bool int8;
};
TELLWISE_PRINT_ROW_BY_NAME(LinearCase)

class PackedLinear : public ::testing::TestWithParam<LinearCase> {};

// A packed layer gives what the same layer gave before packing (int8:
// bit for bit), and its embedding rows are unchanged.
TEST_P(PackedLinear, GivesTheSameAsUnpacked) {
    const int out = 150, in = 72, rows = 5;
    const auto w = random_vector(static_cast<std::size_t>(out) * in, 51);
    const auto bias = random_vector(out, 52);
    const auto x = random_vector(static_cast<std::size_t>(rows) * in, 53);
    const Linear before = Linear::from_float(w, out, in, bias, GetParam().int8);
    Linear after = Linear::from_float(w, out, in, bias, GetParam().int8);
    after.pack_for_few_rows();
    if (!(GetParam().int8 ? cpu_features().vnni : cpu_features().avx512)) {
        EXPECT_FALSE(after.packed());
        GTEST_SKIP() << "no vector kernels here: the layer stays unpacked";
    }
    EXPECT_TRUE(after.packed());
    EXPECT_EQ(after.quantized(), GetParam().int8);
    ComputeContext ctx;
    std::vector<float> want(static_cast<std::size_t>(rows) * out), got(want.size());
    before.forward(ctx, x.data(), rows, want.data());
    after.forward(ctx, x.data(), rows, got.data());
    if (GetParam().int8)
        EXPECT_EQ(got, want);
    else
        EXPECT_LT(max_abs_diff(got, want), 4e-5f * std::sqrt(static_cast<float>(in)));
    std::vector<float> row_before(in), row_after(in);
    for (int r : {0, 63, 64, out - 1}) {
        before.row(r, row_before.data());
        after.row(r, row_after.data());
        EXPECT_EQ(row_after, row_before) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PackedLinear, ::testing::Values(LinearCase{"float32", false}, LinearCase{"int8", true}),
                         [](const auto& info) { return info.param.name; });

// Layers packed into a shared block give what they gave unpacked, also
// once the arena itself is gone (the buffers keep the block alive), and a
// layer that no longer fits gets storage of its own.
TEST_P(PackedLinear, PackedIntoASharedBlockGivesTheSame) {
    const bool int8 = GetParam().int8;
    // 1 MiB of packed weights each: two fill the arena's one huge page.
    const int out = int8 ? 512 : 256, in = int8 ? 2048 : 1024, rows = 5;
    ASSERT_EQ(PackedS8::data_bytes(512, 2048), std::size_t{1} << 20);
    ASSERT_EQ(PackedF32::data_bytes(256, 1024), std::size_t{1} << 20);
    if (Linear::few_rows_bytes(out, in, int8) == 0) GTEST_SKIP() << "no vector kernels here: nothing is packed";
    EXPECT_EQ(Linear::few_rows_bytes(out, in, int8), std::size_t{1} << 20);
    std::vector<Linear> plain, shared;
    std::vector<std::vector<float>> inputs;
    {
        WeightArena arena(2 * Linear::few_rows_bytes(out, in, int8));
        EXPECT_EQ(arena.capacity(), std::size_t{2} << 20);
        for (int i = 0; i < 3; ++i) {
            const auto w = random_vector(static_cast<std::size_t>(out) * in, 60 + i);
            const auto bias = random_vector(out, 70 + i);
            plain.push_back(Linear::from_float(w, out, in, bias, int8));
            shared.push_back(Linear::from_float(w, out, in, bias, int8));
            shared.back().pack_for_few_rows(&arena);
            EXPECT_TRUE(shared.back().packed());
            inputs.push_back(random_vector(static_cast<std::size_t>(rows) * in, 80 + i));
        }
    }
    ComputeContext ctx;
    for (int i = 0; i < 3; ++i) {
        std::vector<float> want(static_cast<std::size_t>(rows) * out), got(want.size());
        plain[i].forward(ctx, inputs[i].data(), rows, want.data());
        shared[i].forward(ctx, inputs[i].data(), rows, got.data());
        if (int8)
            EXPECT_EQ(got, want) << "layer " << i;
        else
            EXPECT_LT(max_abs_diff(got, want), 4e-5f * std::sqrt(static_cast<float>(in))) << "layer " << i;
    }
}

// Buffers come out of the block back to back, aligned for vector loads,
// the block itself on a huge-page boundary; past its end they are
// allocated on their own; a block under one huge page is not made at all.
TEST(WeightArena, HandsOutAlignedStretchesThenFallsBack) {
    constexpr std::size_t MB2 = std::size_t{2} << 20;
    WeightArena arena(MB2 - 1000);
    ASSERT_EQ(arena.capacity(), 0u);
    auto alone = arena.buffer<float>(100);
    EXPECT_EQ(alone.size(), 100u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(alone.data()) % 64, 0u);

    std::optional<WeightArena> big(std::in_place, MB2 + 1);
    EXPECT_EQ(big->capacity(), 2 * MB2);
    auto a = big->buffer<std::int8_t>(100);
    auto b = big->buffer<float>(1024);
    auto base = reinterpret_cast<std::uintptr_t>(a.data());
    EXPECT_EQ(base % MB2, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()), base + 128);  // 100 bytes rounded up to 64
    auto rest = big->buffer<std::int8_t>(2 * MB2 - 128 - 4096);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rest.data()), base + 128 + 4096);
    auto over = big->buffer<std::int8_t>(64);  // the block is full
    const auto o = reinterpret_cast<std::uintptr_t>(over.data());
    EXPECT_TRUE(o < base || o >= base + 2 * MB2);
    // The buffers outlive the arena and stay writable.
    big.reset();
    std::fill_n(rest.data(), rest.size(), std::int8_t{7});
    std::fill_n(b.data(), b.size(), 1.5f);
    EXPECT_EQ(rest.data()[rest.size() - 1], 7);
    EXPECT_EQ(b.data()[1023], 1.5f);
}

// GELU: 1e-5 absolute on values up to ~10 (erf polynomial < 2e-7, plus
// float rounding); softmax: 2e-6 absolute on probabilities (exp within
// 2 ulp, the scaled argument rounded once more than in double).
TEST(Avx512Kernels, GeluAndSoftmaxMatchReference) {
    const int rows = 37, cols = 1503;  // not a multiple of 16: masked tails
    const auto x = random_vector(static_cast<std::size_t>(rows) * cols, 61, 3.0f);
    auto want = x, got = x;
    ref::gelu(want.data(), want.size());
    plain::gelu(got.data(), got.size());
    EXPECT_LT(max_abs_diff(got, want), 1e-5f);
    for (float scale : {0.125f, 1.0f}) {
        SCOPED_TRACE(scale);
        want = x, got = x;
        ref::softmax(want.data(), rows, cols, scale);
        plain::softmax(got.data(), rows, cols, scale);
        EXPECT_LT(max_abs_diff(got, want), 2e-6f);
    }
    if (!cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here: only the plain kernels were checked";
    got = x, want = x;
    ref::gelu(want.data(), want.size());
    avx512::gelu(got.data(), got.size());
    EXPECT_LT(max_abs_diff(got, want), 1e-5f);
    // Far tails: exp underflows to exactly 0, GELU goes to 0 and to x.
    std::vector<float> tails = {-200.0f, -90.0f, -30.0f, -5.5f, 0.0f, 5.5f, 30.0f, 200.0f};
    avx512::gelu(tails.data(), tails.size());
    EXPECT_EQ(tails[0], 0.0f);
    EXPECT_EQ(tails[7], 200.0f);
    EXPECT_EQ(tails[4], 0.0f);
    for (float scale : {0.125f, 1.0f}) {
        SCOPED_TRACE(scale);
        want = x, got = x;
        ref::softmax(want.data(), rows, cols, scale);
        avx512::softmax(got.data(), rows, cols, scale);
        EXPECT_LT(max_abs_diff(got, want), 2e-6f);
    }
    std::vector<float> peaked = {0.0f, 1000.0f, -1000.0f, 3.0f};
    avx512::softmax(peaked.data(), 1, 4, 1.0f);
    EXPECT_EQ(peaked, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
}

// Layer norm: 1e-5 absolute on values of order 1 (float sums of up to 1503
// terms against the reference's).
TEST(Avx512Kernels, LayerNormMatchesReference) {
    for (int cols : {512, 77, 1503}) {  // Whisper's width, and masked tails
        SCOPED_TRACE(cols);
        const int rows = 9;
        auto x = random_vector(static_cast<std::size_t>(rows) * cols, 71, 3.0f);
        for (int c = 0; c < cols; ++c) x[c] = 5.0f;  // a constant row: variance 0, only eps
        const auto gamma = random_vector(cols, 72), beta = random_vector(cols, 73);
        std::vector<float> want(x.size()), got(x.size(), 9.0f);
        ref::layer_norm(x.data(), rows, cols, gamma.data(), beta.data(), 1e-5f, want.data());
        plain::layer_norm(x.data(), rows, cols, gamma.data(), beta.data(), 1e-5f, got.data());
        EXPECT_LT(max_abs_diff(got, want), 1e-5f) << "plain";
        if (!cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here: only the plain kernel was checked";
        std::fill(got.begin(), got.end(), 9.0f);
        avx512::layer_norm(x.data(), rows, cols, gamma.data(), beta.data(), 1e-5f, got.data());
        EXPECT_LT(max_abs_diff(got, want), 1e-5f) << "AVX-512";
    }
}

// The encoder's attention by query blocks: 1e-5 absolute, as above.
TEST(Avx512Kernels, BlockedAttentionMatchesReference) {
    if (!cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here: the matrix-product attention runs instead";
    for (int n : {150, 37, 1}) {  // whole blocks and keys, partial ones, a single query
        SCOPED_TRACE(n);
        const int heads = 3, dh = 64, d = heads * dh;
        const auto qkv = random_vector(static_cast<std::size_t>(n) * 3 * d, 91);
        AttentionArgs a;
        a.q = qkv.data(), a.k = qkv.data() + d, a.v = qkv.data() + 2 * d;
        a.q_stride = a.k_stride = a.v_stride = 3 * d;
        a.n_q = a.n_kv = n, a.heads = heads, a.head_dim = dh;
        std::vector<float> want(static_cast<std::size_t>(n) * d), got(want.size(), 9.0f);
        a.out = want.data(), a.out_stride = d;
        ref::attention(a);
        // float32: the shared layouts and their attention, as the encoder
        // dispatches it.
        ASSERT_TRUE(avx512::attention_blocked_supported(a));
        MatmulEngine mm;
        cpu::KernelScratch kernel_scratch;
        a.out = got.data();
        cpu::attention(mm, kernel_scratch, a);
        EXPECT_LT(max_abs_diff(got, want), 1e-5f);

        // bfloat16 products (the int8 encoder): as the reference with the
        // same operands rounded, within 1e-5; within 2e-2 of float32 (here
        // 4-8e-3 on values of order 1).
        if (!cpu_features().bf16) continue;
        AttentionArgs b = a;
        b.bf16_products = true;
        std::vector<float> want_bf16(want.size()), got_bf16(want.size(), 9.0f);
        b.out = want_bf16.data();
        ref::attention(b);
        std::vector<float> scratch(avx512::attention_blocked_scratch(b));
        b.out = got_bf16.data();
        avx512::attention_blocked(b, scratch.data());
        EXPECT_LT(max_abs_diff(got_bf16, want_bf16), 1e-5f);
        EXPECT_LT(max_abs_diff(got_bf16, want), 2e-2f);
    }
}


}  // namespace

namespace {

// Quantisation and half-precision loading are exact: bit for bit equal.
TEST(Avx512Kernels, QuantizeAndHalfConversionAreExact) {
    const int rows = 6, cols = 77, ldx = 80, ldq = 84;
    auto x = random_vector(static_cast<std::size_t>(rows) * ldx, 81, 2.0f);
    std::fill(x.begin(), x.begin() + ldx, 0.0f);  // an all-zero row
    x[ldx + 3] = 0.5f / (127.0f / 3.0f);            // ties: round half to even
    // Row 2 scales by exactly one; near-halves round differently as inputs
    // (shifted by 128 before rounding) than as weights.
    std::fill(x.begin() + 2 * ldx, x.begin() + 3 * ldx, 0.25f);
    x[2 * ldx] = 127.0f, x[2 * ldx + 1] = 0.5f + 0x1p-20f, x[2 * ldx + 2] = -0.5f - 0x1p-20f;
    x[2 * ldx + 3] = 2.5f + 0x1p-20f, x[2 * ldx + 4] = -127.0f;
    std::vector<float> dense(static_cast<std::size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        std::copy_n(x.data() + static_cast<std::size_t>(r) * ldx, cols, dense.data() + static_cast<std::size_t>(r) * cols);
    std::vector<std::int8_t> want(dense.size()), want_input(dense.size());
    std::vector<float> want_scales(rows), input_scales(rows);
    ref::quantize_rows(dense.data(), rows, cols, want.data(), want_scales.data());
    ref::quantize_input_rows(dense.data(), rows, cols, want_input.data(), input_scales.data());
    EXPECT_EQ(input_scales, want_scales);
    std::vector<std::uint8_t> plain_u8(static_cast<std::size_t>(rows) * ldq), plain_s8(dense.size());
    std::vector<float> plain_scales(rows);
    plain::quantize_rows(x.data(), rows, cols, ldx, plain_u8.data(), ldq, plain_scales.data(),
                         QuantizeAs::UNSIGNED_INPUT);
    EXPECT_EQ(plain_scales, want_scales);
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < cols; ++j)
            ASSERT_EQ(plain_u8[static_cast<std::size_t>(r) * ldq + j], want_input[static_cast<std::size_t>(r) * cols + j] + 128)
                << r << "," << j;
        for (int j = cols; j < ldq; ++j) ASSERT_EQ(plain_u8[static_cast<std::size_t>(r) * ldq + j], 128);
    }
    plain::quantize_rows(x.data(), rows, cols, ldx, plain_s8.data(), cols, plain_scales.data(), QuantizeAs::WEIGHTS);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(static_cast<std::int8_t>(plain_s8[i]), want[i]) << i;
    plain::quantize_rows(x.data(), rows, cols, ldx, plain_s8.data(), cols, plain_scales.data(),
                         QuantizeAs::SIGNED_INPUT);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(static_cast<std::int8_t>(plain_s8[i]), want_input[i]) << i;
    // The rows really exercise the difference between the two roundings.
    EXPECT_EQ(want[2 * cols + 1], 1);
    EXPECT_EQ(want_input[2 * cols + 1], 0);
    EXPECT_EQ(want[2 * cols + 2], -1);
    EXPECT_EQ(want_input[2 * cols + 2], 0);
    EXPECT_EQ(want[2 * cols + 3], 3);
    EXPECT_EQ(want_input[2 * cols + 3], 2);

    // Half bit patterns covering normals, subnormals, zeros, infinities.
    std::vector<std::uint16_t> halves;
    for (std::uint32_t h = 0; h < 0x10000u; h += 7)
        if ((h & 0x7C00u) != 0x7C00u || (h & 0x3FFu) == 0) halves.push_back(static_cast<std::uint16_t>(h));
    halves.push_back(0x7C00u), halves.push_back(0xFC00u), halves.push_back(0x0001u);

    if (!cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here: only the plain kernel was checked";
    std::vector<std::uint8_t> got_s8(dense.size());
    std::vector<float> got_scales(rows);
    avx512::quantize_rows(x.data(), rows, cols, ldx, got_s8.data(), cols, got_scales.data(), QuantizeAs::WEIGHTS);
    EXPECT_EQ(got_scales, want_scales);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(static_cast<std::int8_t>(got_s8[i]), want[i]) << i;
    avx512::quantize_rows(x.data(), rows, cols, ldx, got_s8.data(), cols, got_scales.data(), QuantizeAs::SIGNED_INPUT);
    EXPECT_EQ(got_scales, want_scales);
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(static_cast<std::int8_t>(got_s8[i]), want_input[i]) << i;
    std::vector<std::uint8_t> got_u8(plain_u8.size(), 7);
    avx512::quantize_rows(x.data(), rows, cols, ldx, got_u8.data(), ldq, got_scales.data(),
                          QuantizeAs::UNSIGNED_INPUT);
    EXPECT_EQ(got_u8, plain_u8);

    std::vector<float> fast(halves.size());
    avx512::half_to_float(reinterpret_cast<const std::uint8_t*>(halves.data()), fast.data(), halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(half_to_float(halves[i])))
            << std::hex << halves[i];
}

// Loading an int8 model quantises the stored halves straight from their
// bytes: the same values and scales as widening them first, and every
// infinity or NaN is still caught.
TEST(Avx512Kernels, QuantizingHalvesStraightIsExact) {
    if (!cpu::half_rows_supported()) GTEST_SKIP() << "no AVX-512 here: int8 loading widens the halves first";
    for (const int cols : {1, 15, 16, 17, 77, 512, 2051}) {
        const int rows = 5;
        auto x = random_vector(static_cast<std::size_t>(rows) * cols, 90 + cols, 3.0f);
        std::fill(x.begin(), x.begin() + cols, 0.0f);                                   // an all-zero row
        for (int c = 0; c < cols; ++c) x[static_cast<std::size_t>(cols) + c] *= 1e-6f;  // subnormal halves
        x[2 * static_cast<std::size_t>(cols)] = -65504.0f;                              // the largest half
        std::vector<std::uint16_t> h(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) h[i] = float_to_half(x[i]);
        std::vector<float> wide(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) wide[i] = half_to_float(h[i]);
        std::vector<std::int8_t> want(x.size()), got(x.size());
        std::vector<float> want_scales(rows), got_scales(rows);
        ref::quantize_rows(wide.data(), rows, cols, want.data(), want_scales.data());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(h.data());
        EXPECT_TRUE(cpu::quantize_half_rows(bytes, rows, cols, got.data(), got_scales.data())) << cols;
        EXPECT_EQ(got, want) << cols;
        EXPECT_EQ(got_scales, want_scales) << cols;

        for (const std::uint16_t special : {0x7C00, 0xFC00, 0x7E00, 0xFC01}) {  // +-infinity, NaNs
            auto broken = h;
            broken[broken.size() - 1] = special;  // in the tail of the last row when cols is not a multiple of 16
            EXPECT_FALSE(cpu::quantize_half_rows(reinterpret_cast<const std::uint8_t*>(broken.data()), rows, cols,
                                                 got.data(), got_scales.data()))
                << cols << " " << std::hex << special;
        }
    }
}

}  // namespace
