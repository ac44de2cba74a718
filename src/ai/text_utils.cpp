/*
 * Walks UTF-8 text one code point at a time so that prompts and replies can be measured, cut,
 * trimmed and lowered without splitting a character. Decoding rests on a single routine that takes
 * at least one byte per step, so every forward scan ends even on malformed input. Trimming at the
 * end finds character starts backwards and checks them with the same routine. The functions share
 * no state, and those returning a view point into the caller's text, which must outlive the
 * result.
 */
#include "ai/text_utils.h"

#include <cstdint>

#include "core/utf8.h"

namespace tellwise::ai {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes taken
    bool valid;
};

// One character at byte `i`. A malformed sequence yields its first byte as a
// character of its own.
Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07;
    else
        return {b0, 1, false};
    // Must precede the loop, which would otherwise read past the end of a sequence cut short.
    if (i + len > s.size()) return {b0, 1, false};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        // Each continuation byte adds six bits: for "ü" (C3 BC) 0x03 becomes 0xC0 | 0x3C = 0xFC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

// The start of the character that ends just before byte `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs `end` > 0. Steps back over at most three continuation bytes, the most a four-byte
    // character has.
    std::size_t i = end - 1;
    std::size_t back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i, ++back;
    const Decoded d = decode(s, i);
    // The decoded character must end exactly at `end`; in "a" followed by a stray 0x80 it ends one
    // byte early, so the stray byte stands alone.
    return (d.valid && i + d.len == end) ? i : end - 1;
}


char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign; adding 32 would make it the division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return U'i';
        if (c == 0x178) return 0xFF;
        // Capitals and small letters alternate here, but which of them is even changes between
        // sub-ranges; 0x138 and 0x149 lie in neither and stay as they are.
        const bool even_upper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (even_upper && c % 2 == 0) return c + 1;
        if (odd_upper && c % 2 == 1) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c == 0x1E9E) return 0xDF;
    return c;
}

// Bytes taken by the blanks at the front of `s`.
std::size_t leading_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode(s, i);
        if (!d.valid || !is_unicode_space(d.cp)) break;
        i += d.len;
    }
    return i;
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += decode(text, i).len) ++n;
    return n;
}

std::size_t utf8_offset(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < chars && i < text.size(); ++n) i += decode(text, i).len;
    return i;
}

std::string_view utf8_prefix(std::string_view text, std::size_t chars) {
    return text.substr(0, utf8_offset(text, chars));
}

std::string_view strip_blanks(std::string_view text) {
    const std::size_t begin = leading_blanks(text);
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        const Decoded d = decode(text, start);
        if (!d.valid || !is_unicode_space(d.cp) || start < begin) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(chars);
    return text.substr(begin, end - begin + 1);
}

// Character positions survive but byte offsets may not: U+1E9E shrinks from three bytes to two.
// Carry a position over to the original text with utf8_offset.
std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (d.valid)
            append_utf8_unchecked(out, lower(d.cp));  // keeps the bytes of what is no character
        else
            out += text[i];
        i += d.len;
    }
    return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
    }
    return true;
}

std::string_view strip_leading_separators(std::string_view text) {
    // Only one unbroken run goes: ": - we" becomes "- we". Text that starts with a blank is
    // returned untouched.
    const std::size_t run = text.find_first_not_of(":-,.");
    if (run == 0) return text;
    if (run == std::string_view::npos) return {};
    const std::string_view rest = text.substr(run);
    return rest.substr(leading_blanks(rest));
}

}  // namespace tellwise::ai
