/*
 * Checks the NPY reader and writer for one-dimensional float32 arrays, against numpy in both
 * directions and against each other. Malformed files are built in memory and passed to parse_npy,
 * with each row naming the text its error must contain. Tests that need numpy are skipped where it
 * is missing; the others run without Python.
 */
#include "core/npy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// The interpreter's path is tested first, so the child is started only if it exists. The exit code
// of a bare import then tells whether numpy is there.
bool have_numpy() {
    if (!fs::exists(SYSTEM_PYTHON)) return false;
    return run_process({SYSTEM_PYTHON, "-c", "import numpy"}).exit_code == 0;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper and the test would go on.
#define REQUIRE_NUMPY() \
    if (!have_numpy()) GTEST_SKIP() << "numpy for " << SYSTEM_PYTHON << " (Debian package python3-numpy) is missing"

TEST(Npy, ReadsWhatNumpyWrites) {
    REQUIRE_NUMPY();
    TempDir t;
    const fs::path p = t / "from_numpy.npy";
    ProcessResult r = run_process(
        {SYSTEM_PYTHON, "-c",
         "import numpy as np, sys; np.save(sys.argv[1], (np.arange(1000, dtype=np.float32) / 1000.0 - 0.5))",
         p.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<float> v = read_npy(p);
    ASSERT_EQ(v.size(), 1000u);
    // Exact equality is meant: both sides divide and subtract in single precision, so each step
    // rounds the same way.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(v[i], static_cast<float>(i) / 1000.0f - 0.5f) << i;
}

TEST(Npy, NumpyReadsWhatWeWrite) {
    REQUIRE_NUMPY();
    TempDir t;
    const fs::path p = t / "ours.npy";
    std::vector<float> samples = {0.0f, -1.0f, 1.0f, 0.25f, 1e-7f, -0.999f};
    write_npy(p, samples);
    ProcessResult r = run_process(
        {SYSTEM_PYTHON, "-c",
         "import numpy as np, sys; a = np.load(sys.argv[1]); "
         "print(a.dtype, a.shape, a.flags['C_CONTIGUOUS'], ' '.join(repr(float(x)) for x in a))",
         p.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // float(x) widens to double and repr prints it in full, so 1e-7f appears as
    // 1.0000000116860974e-07. A single wrong bit in a sample would change the text.
    EXPECT_EQ(r.out, "float32 (6,) True 0.0 -1.0 1.0 0.25 1.0000000116860974e-07 -0.9990000128746033\n");
}

TEST(Npy, AnArrayWrittenInPartsIsTheSameAsWrittenWhole) {
    TempDir t;
    std::vector<std::vector<float>> blocks;
    std::vector<float> whole;
    for (int b = 0; b < 700; ++b) {
        // Every fifth block is empty, 140 of 700; the other 560 hold 512 values each, 286720 in
        // total.
        blocks.emplace_back(static_cast<std::size_t>(b % 5 == 0 ? 0 : 512));
        // Stores the value in the block and appends it to whole in one step, so both hold the same
        // sequence 0, 0.5, 1 and so on.
        for (auto& v : blocks.back()) whole.push_back(v = static_cast<float>(whole.size()) * 0.5f);
    }
    std::vector<std::span<const float>> parts(blocks.begin(), blocks.end());
    write_npy(t / "parts.npy", parts);
    write_npy(t / "whole.npy", whole);
    // Comparing bytes includes the header, so the length written there must be the sum of all
    // parts.
    EXPECT_EQ(read_file(t / "parts.npy"), read_file(t / "whole.npy"));
}

TEST(Npy, RoundTripsIncludingAnEmptyArrayAndHeadersAreAligned) {
    TempDir t;
    for (std::size_t n : {0u, 1u, 17u, 16000u}) {
        std::vector<float> samples(n);
        for (std::size_t i = 0; i < n; ++i) samples[i] = std::sin(static_cast<float>(i));
        write_npy(t / "a.npy", samples);
        EXPECT_EQ(read_npy(t / "a.npy"), samples) << n;
        // The header's length depends on the digits of n, so several sizes are tried; data has to
        // start on a multiple of 64 for each.
        EXPECT_EQ(npy_header(n).size() % 64, 0u) << n;
    }
}

struct BadFile {
    const char* name;
    std::string bytes;
    std::string expected;  // part of the error message
};
TELLWISE_PRINT_ROW_BY_NAME(BadFile)

std::string header_with(const std::string& dict) {
    // Builds the start of a version 1.0 file around any header text. No padding is added, so the
    // rows reach the parser with headers that are not aligned to 64.
    std::string d = dict + "\n";
    std::string out = "\x93NUMPY\x01";
    // Appended on its own, because a string made from a plain literal ends at the first null byte.
    out += '\0';
    // The length goes in as two bytes, low one first: 300 would become 0x2C 0x01.
    out += static_cast<char>(d.size() & 0xFF);
    out += static_cast<char>(d.size() >> 8);
    return out + d;
}

// n zero values of 4 bytes each. Two of them make the 8 bytes of one '<f8' value, so the float64
// row has the right amount of data and fails on its type alone.
std::string floats(int n) { return std::string(static_cast<std::size_t>(n) * 4, '\0'); }

class MalformedNpy : public ::testing::TestWithParam<BadFile> {};

TEST_P(MalformedNpy, IsRejectedWithAClearError) {
    const auto& c = GetParam();
    try {
        // The length is passed along, since the bytes contain nulls. The second argument serves as
        // the label that must open the error message.
        parse_npy(std::as_bytes(std::span<const char>(c.bytes.data(), c.bytes.size())), "chunk_001.npy");
        FAIL() << "accepted a malformed file";
    } catch (const NpyError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("chunk_001.npy: ", 0), 0u) << what;
        EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
}

// Most rows break one rule and keep the rest valid, so the message shows which check fired. The
// overlong header announces 255 bytes and supplies one; the truncated row promises four values and
// brings three. Strings with an explicit length keep the nulls inside them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedNpy,
    ::testing::Values(
        BadFile{"empty", "", "bad magic"},
        BadFile{"wrong_magic", "\x93NUMPZ\x01\x00\x10\x00", "bad magic"},
        BadFile{"unknown_version", std::string("\x93NUMPY\x09\x00\x10\x00", 10), "version 9.0"},
        BadFile{"header_longer_than_file", std::string("\x93NUMPY\x01\x00\xff\x00{", 11), "truncated NPY header"},
        BadFile{"truncated_data",
                header_with("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }") + floats(3),
                "promises 4 values, file holds 3"},
        BadFile{"float64", header_with("{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }") + floats(2),
                "unsupported dtype '<f8'"},
        BadFile{"big_endian", header_with("{'descr': '>f4', 'fortran_order': False, 'shape': (1,), }") + floats(1),
                "unsupported dtype '>f4'"},
        BadFile{"two_dimensions",
                header_with("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }") + floats(6),
                "2 dimensions"},
        BadFile{"scalar", header_with("{'descr': '<f4', 'fortran_order': False, 'shape': (), }") + floats(1),
                "0 dimensions"},
        BadFile{"missing_shape", header_with("{'descr': '<f4', 'fortran_order': False, }"), "missing key 'shape'"},
        BadFile{"garbage_header", header_with("not a dict"), "malformed NPY header"},
        BadFile{"trailing_bytes",
                header_with("{'descr': '<f4', 'fortran_order': False, 'shape': (1,), }") + floats(1) + "xy",
                "2 unexpected bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Npy, MissingFileNamesTheFile) {
    try {
        // A failed open must surface as NpyError too, so callers can handle missing and malformed
        // files alike.
        read_npy("/nonexistent/chunk.npy");
        FAIL();
    } catch (const NpyError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/chunk.npy"), std::string::npos);
    }
}

}  // namespace
