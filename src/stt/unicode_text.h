#pragma once
// Unicode text helpers of the transcript clean-up and the live transcript,
// on ICU strings. White space is Unicode's White_Space property (space, tab,
// line breaks, no-break and ideographic spaces, ...); UTF-8 that is not valid
// reads as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace tellwise {

icu::UnicodeString to_unicode(std::string_view utf8);
std::string to_utf8(const icu::UnicodeString& text);

bool is_white_space(UChar32 c);

// White space removed from both ends.
icu::UnicodeString trim_white_space(const icu::UnicodeString& text);
std::string trim_white_space(std::string_view utf8);
// Empty or only white space.
bool is_blank(std::string_view utf8);

// Split on runs of white space; no empty pieces.
std::vector<icu::UnicodeString> split_words(const icu::UnicodeString& text);
// Words joined with single spaces.
icu::UnicodeString join_words(const std::vector<icu::UnicodeString>& words);

// Unicode case folding ("Straße" and "STRASSE" fold alike), for comparisons
// that ignore case.
icu::UnicodeString fold_case(const icu::UnicodeString& text);

// The first `count` characters (code points), never cutting one in half.
std::string first_characters(std::string_view utf8, int count);

}  // namespace tellwise
