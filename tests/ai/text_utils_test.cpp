/*
 * Checks the UTF-8 text helpers: counting and cutting by character, lower-casing, and stripping
 * blanks and leading separators. The inputs mix scripts and malformed bytes, since a helper that
 * worked byte by byte would pass on ASCII alone.
 */
#include "ai/text_utils.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace tellwise::ai;

namespace {

TEST(TextUtils, LengthsAndPrefixesCountCharacters) {
    EXPECT_EQ(utf8_length("kürzer"), 6u);
    EXPECT_EQ(utf8_length("日本語"), 3u);
    EXPECT_EQ(utf8_prefix("äöü", 2), "äö");
    EXPECT_EQ(utf8_prefix("ab", 50), "ab");
    // A broken sequence counts byte by byte and is never cut into.
    EXPECT_EQ(utf8_length("a\xC3"), 2u);
    // E2 opens a three-byte sequence but only two bytes are there, so each counts as one character
    // and a prefix of 1 keeps just the first.
    EXPECT_EQ(utf8_prefix("\xE2\x82", 1), "\xE2");
}

struct LowerCase {
    const char* name;
    std::string input;
    std::string lowered;
};
TELLWISE_PRINT_ROW_BY_NAME(LowerCase)

class ToLower : public ::testing::TestWithParam<LowerCase> {};

// The character count must hold, not the byte count: capital ẞ takes three bytes and ß two, so
// "STRAẞE" shrinks from 8 bytes to 7 but stays 6 characters.
TEST_P(ToLower, KeepsOneCharacterForOne) {
    const std::string out = to_lower(GetParam().input);
    EXPECT_EQ(out, GetParam().lowered);
    EXPECT_EQ(utf8_length(out), utf8_length(GetParam().input));
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The × row matters because it sits among the Latin-1 capitals, where adding 32
// to the code point would turn it into ÷.
INSTANTIATE_TEST_SUITE_P(Scripts, ToLower,
                         ::testing::Values(LowerCase{"Ascii", "Make This FORMAL", "make this formal"},
                                           LowerCase{"GermanUmlauts", "ÜBERSETZEN LÄNGER KÜRZER Ö",
                                                     "übersetzen länger kürzer ö"},
                                           LowerCase{"CapitalSharpS", "STRAẞE", "straße"},
                                           LowerCase{"LatinExtended", "ŁÓDŹ ČESKÝ ŸES", "łódź český ÿes"},
                                           LowerCase{"GreekAndCyrillic", "ΑΘΗΝΑ МОСКВА Ёж", "αθηνα москва ёж"},
                                           LowerCase{"OthersKept", "日本 123 ×", "日本 123 ×"},
                                           // A surrogate and a value past U+10FFFF are no characters,
                                           // but their bytes pass through as they came.
                                           LowerCase{"MalformedSequencesKeepTheirBytes",
                                                     "A\xED\xA0\x80" "B\xF4\x90\x80\x80",
                                                     "a\xED\xA0\x80" "b\xF4\x90\x80\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextUtils, StripBlanksKnowsUnicodeSpaces) {
    EXPECT_EQ(strip_blanks(" \t\n hi there \r\n"), "hi there");
    EXPECT_EQ(strip_blanks("\u00a0\u3000hi\u2003\u00a0"), "hi");
    EXPECT_EQ(strip_blanks("  "), "");
    EXPECT_EQ(strip_blanks("ä"), "ä");
}

TEST(TextUtils, LeadingSeparatorRun) {
    EXPECT_EQ(strip_leading_separators(": we need"), "we need");
    EXPECT_EQ(strip_leading_separators(",.-:  we"), "we");
    EXPECT_EQ(strip_leading_separators("we: need"), "we: need");
    // Only one run is removed, together with the blanks after it: the colon and the space go, and
    // the dash behind that space stays.
    EXPECT_EQ(strip_leading_separators(": - x"), "- x");
    EXPECT_EQ(strip_leading_separators("..."), "");
}

}  // namespace
