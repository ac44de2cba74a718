/*
 * Checks the UTF-8 decoder, both encoders and the Unicode space test against byte sequences and
 * code points written out by hand. Table rows feed the parameterised tests, which compare whole
 * strings, so a wrong number of replacement characters fails as surely as a wrong character.
 * Decoding is also run through an encode and decode round trip. The encoding tables sit on the
 * edges where the byte length or the validity of a code point changes.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace tellwise;

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    // Spells out the number of replacements too: a broken sequence yields one per rejected byte
    // here, not one for the whole sequence.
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

// The malformed rows have the right bit layout but a forbidden value: c0 af and e0 80 af would
// both carry 0x2F, a slash, in too many bytes; ed a0 80 would be 0xD800 and f4 90 80 80 would be
// 0x110000. A decoder that only checks lead and continuation bits would accept them.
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
    // U+00DF splits into 3 and 0x1F: 0xC0 | 3 gives c3, 0x80 | 0x1F gives 9f.
    EXPECT_EQ(encode_utf8(U'ß'), "\xc3\x9f");
    EXPECT_EQ(encode_utf8(U'€'), "\xe2\x82\xac");
    EXPECT_EQ(encode_utf8(U'👋'), "\xf0\x9f\x91\x8b");
    // Built from a number because C++ allows no character literal for a surrogate.
    EXPECT_EQ(encode_utf8(char32_t{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(char32_t{0x110000}), "\xef\xbf\xbd");
}

struct EncodeCase {
    const char* name;
    char32_t code_point;
    std::string checked;    // encode_utf8
    // Differs from the checked form for surrogates and for 0x110000 to 0x1FFFFF, whose bits are
    // written as they are.
    std::string unchecked;  // append_utf8_unchecked
};
TELLWISE_PRINT_ROW_BY_NAME(EncodeCase)

class Utf8EncodeBoundaries : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8EncodeBoundaries, WriteTheShortestFormAndReplaceOnlyWhenChecked) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(encode_utf8(c.code_point), c.checked);
    // The brackets show that the string overload replaces just the bad code point and keeps its
    // neighbours.
    EXPECT_EQ(encode_utf8(std::u32string{U'<', c.code_point, U'>'}), "<" + c.checked + ">");
    // Starts non-empty so that overwriting instead of appending would fail.
    std::string out = "<";
    append_utf8_unchecked(out, c.code_point);
    EXPECT_EQ(out, "<" + c.unchecked);
}

const std::string FFFD = "\xef\xbf\xbd";

// NUL needs the counted constructor, since a string built from a literal stops at the first zero
// byte. Four bytes carry 3 + 6 + 6 + 6 = 21 bits, so 0x1FFFFF is the last value with a pattern (f7
// bf bf bf); 0x200000 needs a 22nd bit, and even the unchecked function replaces it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8EncodeBoundaries,
    ::testing::Values(EncodeCase{"nul", 0x0, std::string(1, '\0'), std::string(1, '\0')},
                      EncodeCase{"last_one_byte", 0x7F, "\x7f", "\x7f"},
                      EncodeCase{"first_two_bytes", 0x80, "\xc2\x80", "\xc2\x80"},
                      EncodeCase{"last_two_bytes", 0x7FF, "\xdf\xbf", "\xdf\xbf"},
                      EncodeCase{"first_three_bytes", 0x800, "\xe0\xa0\x80", "\xe0\xa0\x80"},
                      EncodeCase{"before_the_surrogates", 0xD7FF, "\xed\x9f\xbf", "\xed\x9f\xbf"},
                      EncodeCase{"first_surrogate", 0xD800, FFFD, "\xed\xa0\x80"},
                      EncodeCase{"last_surrogate", 0xDFFF, FFFD, "\xed\xbf\xbf"},
                      EncodeCase{"after_the_surrogates", 0xE000, "\xee\x80\x80", "\xee\x80\x80"},
                      EncodeCase{"last_three_bytes", 0xFFFF, "\xef\xbf\xbf", "\xef\xbf\xbf"},
                      EncodeCase{"first_four_bytes", 0x10000, "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
                      EncodeCase{"last_code_point", 0x10FFFF, "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
                      EncodeCase{"past_the_last_code_point", 0x110000, FFFD, "\xf4\x90\x80\x80"},
                      EncodeCase{"largest_four_byte_pattern", 0x1FFFFF, FFFD, "\xf7\xbf\xbf\xbf"},
                      EncodeCase{"beyond_four_bytes", 0x200000, FFFD, FFFD},
                      EncodeCase{"all_bits", 0xFFFFFFFF, FFFD, FFFD}),
    [](const auto& info) { return std::string(info.param.name); });

// The separators Python's str.split() uses, at the edges of each run: the
// zero-width space and the byte-order mark are not among them.
TEST(UnicodeSpace, SplitsWhereStrSplitDoes) {
    for (char32_t c : {0x09u, 0x0Du, 0x1Cu, 0x1Fu, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                       0x202Fu, 0x205Fu, 0x3000u})
        EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
    // Mostly the direct neighbours of the runs above: 0x0E and 0x1B bound the gap between 0x0D and
    // 0x1C, so a single range from 0x09 to 0x20 would fail.
    for (char32_t c : {0x08u, 0x0Eu, 0x1Bu, 0x21u, 0x84u, 0x9Fu, 0xA1u, 0x1FFFu, 0x200Bu, 0x2027u, 0x202Au, 0x2060u,
                       0xFEFFu, 0x3001u})
        EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
