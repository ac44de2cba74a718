// Merging a live-transcription chunk onto the transcript without the words
// both chunks heard in their shared stretch of audio.
#include <gtest/gtest.h>

#include "stt/overlap_merge.h"
#include "support/test_support.h"

namespace tellwise::test {
namespace {

struct MergeCase {
    // Becomes the end of the generated test name, so GoogleTest needs it to be unique in the list
    // and made of letters, digits and underscores.
    const char* name;
    std::string transcript;
    std::string new_text;
    // Longest overlap tried, in words. With 3, "one two three four" against "one two three four
    // five" compares runs of up to three words and finds no match, though a run of four would fit.
    std::size_t max_words;
    std::string expected;
    std::size_t dropped;
};
TELLWISE_PRINT_ROW_BY_NAME(MergeCase)

class OverlapMergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(OverlapMergeCases, DropOnlyTheRepeatedLeadingWords) {
    const auto& c = GetParam();
    const OverlapMerge merged = merge_overlapping_text(c.transcript, c.new_text, c.max_words);
    EXPECT_EQ(merged.text, c.expected);
    EXPECT_EQ(merged.dropped_words, c.dropped);
}

// A repeat is a run of words that ends the transcript and also starts the new text. For "go home
// go home" both a run of two and a run of four fit, and the longer one is dropped, leaving "now".
// In "cat sat down" the words "cat sat" are not at the end, so nothing goes. Comparison ignores
// case and punctuation, and the transcript's own spelling is what stays.
INSTANTIATE_TEST_SUITE_P(
    TextPairs, OverlapMergeCases,
    ::testing::Values(
        MergeCase{"no_repeat", "Hello world.", "One, two, three.", 15, "Hello world. One, two, three.", 0},
        MergeCase{"sentence_repeated", "We hope that it works well.", "It works well. The project started.", 15,
                  "We hope that it works well. The project started.", 3},
        MergeCase{"case_and_punctuation_ignored", "over the LAZY dog", "lazy, dog! Then", 15,
                  "over the LAZY dog Then", 2},
        MergeCase{"longest_run_wins", "go home go home", "go home go home now", 15, "go home go home now", 4},
        MergeCase{"only_a_suffix_counts", "cat sat down", "cat sat again", 15, "cat sat down cat sat again", 0},
        MergeCase{"suffix_of_two", "the cat sat", "cat sat on the mat", 15, "the cat sat on the mat", 2},
        MergeCase{"bounded_by_max_words", "one two three four", "one two three four five", 3,
                  "one two three four one two three four five", 0},
        MergeCase{"bound_zero_appends_whole", "Hello world.", "Hello world.", 0, "Hello world. Hello world.", 0},
        MergeCase{"everything_repeated", "Hello world.", "hello world", 15, "Hello world.", 2},
        MergeCase{"unicode_case", "Das Wetter ist SCHÖN", "schön. Morgen regnet es.", 15,
                  "Das Wetter ist SCHÖN Morgen regnet es.", 1},
        MergeCase{"empty_transcript", "", "  Hello there. ", 15, "Hello there.", 0},
        MergeCase{"blank_new_text", "Hello", " \n", 15, "Hello", 0},
        MergeCase{"line_breaks_in_new_text_kept", "a b", "b\nc\nd", 15, "a b c\nd", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellwise::test
