/*
 * Converts between UTF-8 bytes and code points. Decoding checks every sequence and resumes one
 * byte after the start of a bad one, while both encode_utf8 overloads replace unencodable values
 * before they hand over to append_utf8_unchecked, which only lays out bits. The functions share no
 * state, so several threads can call them at once.
 */
#include "core/utf8.h"

namespace tellwise {

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            len = 1, cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07;
        }
        // len is still 0 for lead bytes 0x80 to 0xC1 and above 0xF4, which cannot begin a valid
        // character. The size test must come before the loop, which reads up to s[i + len - 1].
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            // The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms and surrogates pass the bit pattern test and are caught only by value: ED
        // A0 80 gives 0xD800 and ends as three replacement characters.
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
        if (!ok) {
            out.push_back(REPLACEMENT_CHARACTER);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void append_utf8_unchecked(std::string& out, char32_t cp) {
    // Four bytes carry 3 + 6 + 6 + 6 = 21 bits, so 0x1FFFFF is the largest value that fits.
    if (cp > 0x1FFFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

char32_t character_or_replacement(char32_t cp) {
    return (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? REPLACEMENT_CHARACTER : cp;
}

}  // namespace

std::string encode_utf8(char32_t cp) {
    std::string out;
    append_utf8_unchecked(out, character_or_replacement(cp));
    return out;
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8_unchecked(out, character_or_replacement(cp));
    return out;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case U' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero width space, lies just past this range and does not split words.
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace tellwise
