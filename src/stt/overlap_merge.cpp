/*
 * Appends new transcript text to the existing text while dropping the words repeated at the seam.
 * It seeks the longest run of words that both ends the old text and begins the new one, then joins
 * the rest with one space. Words are compared in a reduced form, but the output keeps their
 * original spelling.
 */
#include "stt/overlap_merge.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "stt/unicode_text.h"

namespace tellwise {
namespace {

// A word reduced to its letters, digits and combining marks, case folded.
icu::UnicodeString comparable(const icu::UnicodeString& word) {
    // "Don't" and "dont" come out equal. A word of punctuation alone becomes empty and so matches
    // any other such word.
    icu::UnicodeString out;
    const icu::UnicodeString folded = fold_case(word);
    for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
        const UChar32 c = folded.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) out.append(c);
    }
    return out;
}

// Offset just after the n-th word (1-based) of `text`.
int32_t end_of_word(const icu::UnicodeString& text, std::size_t n) {
    std::size_t seen = 0;
    bool in_word = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const bool space = is_white_space(text.char32At(i));
        // A word is counted when the space after it is met: in "a b c" the second ends at offset
        // 3.
        if (in_word && space && ++seen == n) return i;
        in_word = !space;
    }
    return text.length();
}

}  // namespace

OverlapMerge merge_overlapping_text(const std::string& transcript, const std::string& new_text,
                                    std::size_t max_overlap_words) {
    const icu::UnicodeString base = trim_white_space(to_unicode(transcript));
    const icu::UnicodeString addition = trim_white_space(to_unicode(new_text));
    const std::vector<icu::UnicodeString> tail = split_words(base);
    const std::vector<icu::UnicodeString> head = split_words(addition);

    std::size_t dropped = 0;
    // Tries the longest overlap first: "we go home" and "go home now" fail at 3 words and match at
    // 2. The minimum keeps the indexes in range and skips the loop when either side is empty.
    for (std::size_t k = std::min({max_overlap_words, tail.size(), head.size()}); k > 0; --k) {
        bool same = true;
        for (std::size_t i = 0; i < k && same; ++i)
            same = comparable(tail[tail.size() - k + i]) == comparable(head[i]);
        if (same) {
            dropped = k;
            break;
        }
    }

    // Zero must not reach end_of_word: its count would never match, and the full length it returns
    // would discard the whole addition.
    const icu::UnicodeString rest =
        trim_white_space(icu::UnicodeString(addition, dropped ? end_of_word(addition, dropped) : 0));
    if (rest.isEmpty()) return {to_utf8(base), dropped};
    if (base.isEmpty()) return {to_utf8(rest), dropped};
    return {to_utf8(base) + " " + to_utf8(rest), dropped};
}

}  // namespace tellwise
