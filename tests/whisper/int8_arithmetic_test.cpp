// The int8 linear layer against the reference decoder's int8 arithmetic,
// written out here step by step: weights quantised per row (round-half-even
// of w * 127 / max|row|), input rows shifted into the unsigned range before
// they are rounded (one fused multiply-add), an exact integer product, and
// the sums scaled back by the row's inverse scale, then divided by the
// weight row's scale, then the bias. Every path of the layer (the packed
// few-row products, the large-matrix products) must give these values bit
// for bit: the reference's transcripts depend on its last bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_test_data.h"
#include "support/test_support.h"
#include "whisper/internal/compute_context.h"
#include "whisper/internal/kernels/reference_kernels.h"
#include "whisper/internal/linear.h"

using namespace tellwise::whisper;

namespace {

using test::random_vector;

// The reference's per-row scale.
float row_scale(const float* x, int n) {
    float amax = 0.0f;
    for (int i = 0; i < n; ++i) amax = std::max(amax, std::fabs(x[i]));
    return amax > 0.0f ? 127.0f / amax : 127.0f;
}

// x * scale + 128 rounded once to float: in double the product is exact and
// the sum is rounded once more, which differs from one rounding only at
// double-precision coincidences no test value comes near.
int input_level(float x, float scale) {
    const float shifted = static_cast<float>(static_cast<double>(x) * scale + 128.0);
    return static_cast<int>(std::nearbyint(shifted)) - 128;
}

// y = x W^T + b by the reference's arithmetic.
std::vector<float> reference_linear(const std::vector<float>& w, int out, int in, const std::vector<float>& bias,
                                    const std::vector<float>& x, int rows) {
    std::vector<int> wq(w.size());
    std::vector<float> ws(out);
    for (int o = 0; o < out; ++o) {
        ws[o] = row_scale(&w[static_cast<std::size_t>(o) * in], in);
        for (int k = 0; k < in; ++k) {
            const std::size_t i = static_cast<std::size_t>(o) * in + k;
            wq[i] = static_cast<int>(std::nearbyint(w[i] * ws[o]));
        }
    }
    std::vector<float> y(static_cast<std::size_t>(rows) * out);
    for (int r = 0; r < rows; ++r) {
        const float* xr = &x[static_cast<std::size_t>(r) * in];
        const float xs = row_scale(xr, in);
        std::vector<int> xq(in);
        for (int k = 0; k < in; ++k) xq[k] = input_level(xr[k], xs);
        const float inv = 1.0f / xs;
        for (int o = 0; o < out; ++o) {
            std::int64_t acc = 0;
            for (int k = 0; k < in; ++k) acc += static_cast<std::int64_t>(xq[k]) * wq[static_cast<std::size_t>(o) * in + k];
            const float scaled = static_cast<float>(acc) * inv;
            y[static_cast<std::size_t>(r) * out + o] = scaled / ws[o] + bias[o];
        }
    }
    return y;
}

struct Int8LinearCase {
    std::string name;
    int rows, out, in;
    bool packed;  // the few-row layout of the decoder's steps
};
TELLWISE_PRINT_ROW_BY_NAME(Int8LinearCase)

class Int8Linear : public ::testing::TestWithParam<Int8LinearCase> {};

TEST_P(Int8Linear, GivesTheReferenceArithmeticBitForBit) {
    const auto& c = GetParam();
    auto w = random_vector(static_cast<std::size_t>(c.out) * c.in, 201, 0.2f);
    const auto bias = random_vector(c.out, 202);
    auto x = random_vector(static_cast<std::size_t>(c.rows) * c.in, 203, 3.0f);
    // Row 0 scales by exactly one, and holds values a hair above halves,
    // where rounding before and after the shift by 128 disagree.
    x[0] = 127.0f;
    for (int k = 1; k < c.in; ++k) x[k] = static_cast<float>(k % 7) - 3.5f + (k % 2 ? 0x1p-20f : -0x1p-20f);

    Linear layer = Linear::from_float(w, c.out, c.in, bias, true);
    if (c.packed) layer.pack_for_few_rows();
    ComputeContext ctx;
    std::vector<float> got(static_cast<std::size_t>(c.rows) * c.out);
    layer.forward(ctx, x.data(), c.rows, got.data());

    const auto want = reference_linear(w, c.out, c.in, bias, x, c.rows);
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << "output " << i << ": " << got[i] << " instead of " << want[i];
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Int8Linear,
    ::testing::Values(Int8LinearCase{"one_row_packed", 1, 200, 96, true},
                      Int8LinearCase{"five_beams_packed", 5, 130, 100, true},
                      Int8LinearCase{"odd_width_packed", 3, 64, 77, true},
                      Int8LinearCase{"one_row_large_matrix", 1, 200, 96, false},
                      Int8LinearCase{"encoder_rows_large_matrix", 37, 96, 160, false}),
    [](const auto& info) { return info.param.name; });

// Values found with numpy's float32 arithmetic where the order of the
// scaling shows in the last bit: (acc * (1 / 21.133808)) / 2955.902 is
// 0xbddb426f, acc / (21.133808 * 2955.902) is one unit less.
TEST(Int8Arithmetic, SumsAreScaledByTheInverseRowScaleFirst) {
    const std::int32_t acc = -6688;
    const float row = std::bit_cast<float>(0x41a9120au), col = std::bit_cast<float>(0x4538be6fu);
    float y = 0.0f;
    ref::dequantize(&acc, 1, 1, &row, &col, nullptr, &y);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y), 0xbddb426fu);
    EXPECT_NE(std::bit_cast<std::uint32_t>(static_cast<float>(acc) / (row * col)), 0xbddb426fu);
}

}  // namespace
