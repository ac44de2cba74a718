#pragma once
// UTF-8 text helpers for prompts and replies. Lengths and positions count
// characters (code points), not bytes, so "kürzer" is six characters long;
// invalid bytes count as one character each and are kept as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace tellwise::ai {

std::size_t utf8_length(std::string_view text);

// The byte offset at which character number `chars` begins (the end of the
// text when it has fewer).
std::size_t utf8_offset(std::string_view text, std::size_t chars);

// The first `chars` characters, never cutting one in half.
std::string_view utf8_prefix(std::string_view text, std::size_t chars);

// Surrounding white space removed: ASCII white space and the Unicode spaces
// (no-break space, ideographic space, line and paragraph separators, ...).
std::string_view strip_blanks(std::string_view text);

// Every character of `chars` (ASCII only) removed from both ends.
std::string_view strip_chars(std::string_view text, std::string_view chars);

// Lower case, one character for one: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic capitals are lowered, everything else is kept. Character
// positions therefore stay the same as in the input.
std::string to_lower(std::string_view text);

// Whether `text` begins with the ASCII `prefix`, ignoring ASCII case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// A leading run of the characters ":-,." and the blanks after it removed
// (as in "make this formal: we ..." -> "we ...").
std::string_view strip_leading_separators(std::string_view text);

}  // namespace tellwise::ai
