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

}  // namespace tellwise
