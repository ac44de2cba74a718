/*
 * Pins down how UTF-8 is decoded and encoded for well-formed and malformed input. Each table row
 * is decoded and compared with its code points, then encoded and decoded once more, which shows
 * that replaced input stays stable on a second pass. The encoder is also tested alone, on one
 * character of each length from one to four bytes and on two values that are no characters.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace tellwise;

namespace {

struct DecodeCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::string bytes;
    std::u32string code_points;
};
TELLWISE_PRINT_ROW_BY_NAME(DecodeCase)

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesCodePointsAndReplacesWhatIsNotUtf8) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    // Whatever came in, the result encodes to valid UTF-8 that decodes to the same.
    EXPECT_EQ(decode_utf8(encode_utf8(decode_utf8(c.bytes))), c.code_points);
}

constexpr char32_t R = REPLACEMENT_CHARACTER;

// Malformed input gives one R for each rejected byte, not one for the whole sequence: e2 82 cut
// off at the end gives two, f4 90 80 80 gives four. Good bytes around it survive.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         ::testing::Values(DecodeCase{"ascii", "Ada", U"Ada"},
                                           DecodeCase{"two_to_four_bytes", "ä€👋", U"ä€👋"}, DecodeCase{"empty", "", U""},
                                           DecodeCase{"stray_continuation_byte", "a\x80z", {U'a', R, U'z'}},
                                           DecodeCase{"truncated_at_the_end", "ab\xe2\x82", {U'a', U'b', R, R}},
                                           DecodeCase{"overlong_slash", "\xc0\xaf", {R, R}},
                                           DecodeCase{"overlong_three_bytes", "\xe0\x80\xaf", {R, R, R}},
                                           DecodeCase{"surrogate", "\xed\xa0\x80", {R, R, R}},
                                           DecodeCase{"past_the_last_code_point", "\xf4\x90\x80\x80", {R, R, R, R}},
                                           DecodeCase{"invalid_lead_byte",
                                                      "\xff"
                                                      "x",
                                                      {R, U'x'}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Encode, WritesEachLengthAndReplacesWhatIsNoCharacter) {
    EXPECT_EQ(encode_utf8(U'A'), "A");
    // U+00DF splits into the bits 00011 and 011111, which gives c3 and 9f.
    EXPECT_EQ(encode_utf8(U'ß'), "\xc3\x9f");
    EXPECT_EQ(encode_utf8(U'€'), "\xe2\x82\xac");
    EXPECT_EQ(encode_utf8(U'👋'), "\xf0\x9f\x91\x8b");
    // A surrogate and the first value past U+10FFFF both come out as U+FFFD, which is ef bf bd.
    EXPECT_EQ(encode_utf8(char32_t{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(char32_t{0x110000}), "\xef\xbf\xbd");
}

}  // namespace
