/*
 * Supplies the text and time helpers that the history code shares. Text is decoded from UTF-8 to
 * code points, so blanks and letter case are recognised beyond ASCII, and times given in seconds
 * since the epoch are broken down in the local time zone through local_time().
 */
#include "history/history_text.h"

#include <time.h>

#include <fmt/format.h>
#include <chrono>
#include <cmath>

#include "core/utf8.h"

namespace tellwise::history {

namespace {

// Maps one code point to one code point by range; what is not covered stays as it is. In the
// paired ranges the capital comes directly before its small letter. It is even up to 0x137 (0x100
// gives 0x101) but odd from 0x139 (0x139 gives 0x13A), so the parity test changes with the range.
char32_t lower(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;  // Latin-1 capitals, not the multiplication sign
    if (c >= 0x100 && c <= 0x137) return (c % 2 == 0 && c != 0x130) ? c + 1 : c;
    if (c >= 0x139 && c <= 0x148) return c % 2 == 1 ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c % 2 == 0 ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return c % 2 == 1 ? c + 1 : c;
    if (c >= 0x218 && c <= 0x21B) return c % 2 == 0 ? c + 1 : c;  // Romanian S and T with comma below
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

}  // namespace

std::int64_t count_words(std::string_view text) {
    std::int64_t words = 0;
    bool in_word = false;
    for (char32_t c : decode_utf8(text)) {
        const bool space = is_unicode_space(c);
        // A word starts where a non-blank follows a blank or the beginning, so runs of blanks
        // count once and a lone dash is a word.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// The result is a view into the caller's buffer and must not outlive it. A begin equal to
// text.size() means that no non-blank was found yet.
std::string_view trim(std::string_view text) {
    // Decode once and find the first and last non-blank code point by
    // their byte offsets.
    std::size_t begin = text.size(), end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is clipped to the bytes left.
        if (pos + len > text.size()) len = text.size() - pos;
        const std::u32string cps = decode_utf8(text.substr(pos, len));
        const bool blank = cps.size() == 1 && is_unicode_space(cps[0]);
        if (!blank) {
            if (begin == text.size()) begin = pos;
            end = pos + len;
        }
        pos += len;
    }
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

std::string fold_case(std::string_view text) {
    std::u32string cps = decode_utf8(text);
    for (char32_t& c : cps) c = lower(c);
    return encode_utf8(cps);
}

bool contains_ignoring_case(std::string_view text, std::string_view query) {
    return fold_case(text).find(fold_case(query)) != std::string::npos;
}

std::string with_thousands(std::int64_t n) {
    // Negated as an unsigned number, since the smallest 64-bit value has no positive signed
    // counterpart.
    std::string digits =
        std::to_string(n < 0 ? -static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n));
    std::string out;
    // The first group takes the 1 to 3 digits left over: 1234567 has 7 digits, so "1" comes first,
    // then ",234" and ",567".
    const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, first);
    for (std::size_t i = first; i < digits.size(); i += 3) out.append(",").append(digits, i, 3);
    return n < 0 ? "-" + out : out;
}

std::tm local_time(double seconds_since_epoch) {
    // floor() keeps times before the epoch in the right second: -0.5 becomes -1, where a plain
    // cast gives 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds_since_epoch));
    std::tm tm{};
    // localtime_r() is not required to read the time zone setting itself.
    tzset();
    localtime_r(&t, &tm);
    return tm;
}

std::string format_local_time(double seconds_since_epoch, const char* format) {
    const std::tm tm = local_time(seconds_since_epoch);
    char buf[128];
    // strftime() returns 0 when the result does not fit, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string minutes_seconds(double seconds) {
    // Negative, NaN and infinite values become 0 before the cast, and fractions are cut: 125.9
    // gives "2:05".
    const auto whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0LL;
    return fmt::format("{}:{:02d}", whole / 60, whole % 60);
}

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tellwise::history
