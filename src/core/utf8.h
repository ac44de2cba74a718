#pragma once
// UTF-8 to code points and back, for counting and cutting texts in
// characters (as a person counts them) rather than in bytes.
#include <string>
#include <string_view>

namespace tellwise {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Each invalid, overlong or truncated sequence, surrogate or value past
// U+10FFFF becomes one U+FFFD per offending byte, so whatever comes in can
// always be written out again.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);
std::string encode_utf8(char32_t code_point);

// Appends the byte pattern of `code_point` as it is: surrogates and values up
// to 0x1FFFFF, which lenient decoders hand out for malformed input, are
// written back in the form they were read, so text that goes through a
// decode and this comes out with the same bytes. Anything larger becomes
// U+FFFD. For text that must be valid UTF-8, use encode_utf8.
void append_utf8_unchecked(std::string& out, char32_t code_point);

// White space as Python's str.split() sees it (Unicode's White_Space, plus
// the four ASCII separators 0x1C-0x1F): what splits a text into the words
// that are counted, cleaned up and shown.
bool is_unicode_space(char32_t c);

}  // namespace tellwise
