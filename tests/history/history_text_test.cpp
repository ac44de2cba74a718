/*
 * Checks the text helpers of the history: counting words, trimming, searching without regard to
 * case, and grouping digits. The inputs go beyond ASCII on purpose, because in UTF-8 such letters
 * and blanks take several bytes and a test byte by byte would miss them.
 */
#include <gtest/gtest.h>

#include "history/history_text.h"
#include "support/test_support.h"

namespace tellwise::history {
namespace {

// A text and the number of words expected in it.
struct WordRow {
    const char* name;
    std::string text;
    std::int64_t words;
};
TELLWISE_PRINT_ROW_BY_NAME(WordRow)

class CountWords : public testing::TestWithParam<WordRow> {};

TEST_P(CountWords, SplitsOnAnyWhiteSpace) {
    EXPECT_EQ(count_words(GetParam().text), GetParam().words);
}

// A run of blanks separates once, and blanks at either end add no word. The no-break and the
// ideographic space separate like an ordinary one.
INSTANTIATE_TEST_SUITE_P(Texts, CountWords,
                         testing::Values(WordRow{"empty", "", 0}, WordRow{"blanks_only", " \t\n ", 0},
                                         WordRow{"plain", "hello there world", 3},
                                         WordRow{"runs_of_blanks", "  a \n\n b\t\tc  ", 3},
                                         WordRow{"no_break_space", "zwei\u00a0W\u00f6rter", 2},
                                         WordRow{"ideographic_space", "a\u3000b", 2},
                                         WordRow{"non_ascii_word", "\u0219i \u021b", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryText, TrimRemovesUnicodeBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim("\u00a0 hello world \n\u3000"), "hello world");
    EXPECT_EQ(trim(" \t "), "");
    // A letter of two bytes at both ends of the text must come through whole.
    EXPECT_EQ(trim("\u00e9"), "\u00e9");
}

TEST(HistoryText, CaseBlindSearchCoversAccentedCapitals) {
    EXPECT_TRUE(contains_ignoring_case("say hello there", "HELLO"));
    // Both sides are folded, so capitals may stand in the text or in the query.
    EXPECT_TRUE(contains_ignoring_case("GR\u00dc\u00dfE aus \u0218tefan", "gr\u00fc\u00dfe aus \u0219tefan"));
    EXPECT_TRUE(contains_ignoring_case("\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438"));
    EXPECT_FALSE(contains_ignoring_case("hello", "help"));
}

TEST(HistoryText, ThousandsSeparators) {
    EXPECT_EQ(with_thousands(0), "0");
    EXPECT_EQ(with_thousands(999), "999");
    EXPECT_EQ(with_thousands(1234), "1,234");
    EXPECT_EQ(with_thousands(1234567), "1,234,567");
    // Six digits: the grouping must not put a comma in front of the first one.
    EXPECT_EQ(with_thousands(100000), "100,000");
}

}  // namespace
}  // namespace tellwise::history
