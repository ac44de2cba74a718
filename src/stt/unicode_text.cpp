/*
 * Converts between UTF-8 and ICU's UTF-16 strings, and trims, splits, joins and case-folds text in
 * the ICU form. The UTF-8 variants convert first and then use the same code. Offsets count UTF-16
 * units but are moved by whole code points, so a character stored as two units is never split.
 */
#include "stt/unicode_text.h"

#include <unicode/uchar.h>

namespace tellwise {

icu::UnicodeString to_unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

icu::UnicodeString trim_white_space(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && is_white_space(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    // `end` is exclusive, so the character before it is tested. Text of white space only has
    // already moved `begin` to the end and gives an empty string.
    while (end > begin) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!is_white_space(text.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

std::string trim_white_space(std::string_view utf8) {
    return to_utf8(trim_white_space(to_unicode(utf8)));
}

bool is_blank(std::string_view utf8) {
    return trim_white_space(to_unicode(utf8)).isEmpty();
}

std::vector<icu::UnicodeString> split_words(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> words;
    // -1 means "not inside a word". In "a  b" the word "a" is closed at offset 1, `start` becomes
    // 3, and "b" is added after the loop because no space closes it.
    int32_t start = -1;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const bool space = is_white_space(text.char32At(i));
        if (space && start >= 0) {
            words.emplace_back(text, start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    if (start >= 0) words.emplace_back(text, start, text.length() - start);
    return words;
}

icu::UnicodeString join_words(const std::vector<icu::UnicodeString>& words) {
    icu::UnicodeString out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.append(u' ');
        out.append(words[i]);
    }
    return out;
}

icu::UnicodeString fold_case(const icu::UnicodeString& text) {
    icu::UnicodeString folded(text);
    folded.foldCase();
    return folded;
}

std::string first_characters(std::string_view utf8, int count) {
    const icu::UnicodeString text = to_unicode(utf8);
    // moveIndex32 stops at the end of the text, so a count beyond its length returns all of it.
    return to_utf8(icu::UnicodeString(text, 0, text.moveIndex32(0, count)));
}

}  // namespace tellwise
