/*
 * Translates patterns into ICU syntax, compiles them once and replaces their matches in ICU
 * strings. The constructor sends its pattern through to_icu_syntax and keeps the compiled result;
 * each replacement call makes its own matcher, so calls share only the immutable pattern. ICU
 * reports errors through status codes, which become std::invalid_argument for a bad pattern and
 * std::runtime_error while matching.
 */
#include "stt/unicode_regex.h"

#include <stdexcept>

#include "stt/unicode_text.h"

namespace tellwise {
namespace {

// Has no brackets of its own, so it also fits inside a larger class: [\w'] becomes [\p{L}\p{N}_'].
constexpr std::string_view WORD_SET = R"(\p{L}\p{N}_)";
constexpr std::string_view WHITE_SPACE = R"(\p{White_Space})";

void check(UErrorCode status, std::string_view what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

}  // namespace

std::string UnicodeRegex::to_icu_syntax(std::string_view pattern) {
    const std::string word = "[" + std::string(WORD_SET) + "]";
    // Either a word character behind and none ahead, or the reverse. The negative tests also hold
    // at the ends of the text, so "hi" has a boundary before the h and after the i, while an empty
    // text has none.
    const std::string boundary = "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
    std::string out;
    // A depth rather than a flag, because ICU allows a class within a class. Escaped brackets take
    // the escape branch below and are not counted.
    int class_depth = 0;  // inside [...]
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '\\') {
            if (c == '[') ++class_depth;
            if (c == ']' && class_depth > 0) --class_depth;
            out += c;
            continue;
        }
        if (i + 1 == pattern.size()) throw std::invalid_argument("pattern ends in a backslash: " + std::string(pattern));
        // The escape is consumed as a pair, so after an escaped backslash a following w stays a
        // plain letter.
        const char e = pattern[++i];
        switch (e) {
            case 'w': out += class_depth ? std::string(WORD_SET) : word; break;
            case 's': out += WHITE_SPACE; break;
            case 'b':
                if (class_depth) throw std::invalid_argument("\\b inside a character class: " + std::string(pattern));
                out += boundary;
                break;
            case 'W':
            case 'S':
            case 'B':
            case 'd':
            case 'D':
                throw std::invalid_argument(std::string("unsupported escape \\") + e + ": " + std::string(pattern));
            default:
                out += '\\';
                out += e;
        }
    }
    return out;
}

UnicodeRegex::UnicodeRegex(std::string_view pattern, unsigned flags) {
    uint32_t icu_flags = UREGEX_UNIX_LINES;  // only a line feed ends a line, as "$" is defined
    if (flags & IGNORE_CASE) icu_flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // The offset in the error message refers to the translated pattern, not to the one passed in.
    pattern_.reset(icu::RegexPattern::compile(to_unicode(to_icu_syntax(pattern)), icu_flags, where, status));
    if (U_FAILURE(status))
        throw std::invalid_argument("bad pattern " + std::string(pattern) + ": " + u_errorName(status) +
                                    " at offset " + std::to_string(where.offset));
}

UnicodeRegex::~UnicodeRegex() = default;

icu::UnicodeString UnicodeRegex::replace_all(const icu::UnicodeString& text,
                                             const icu::UnicodeString& replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    check(status, "regex matcher");
    icu::UnicodeString out = matcher->replaceAll(replacement, status);
    check(status, "regex replace");
    return out;
}

icu::UnicodeString UnicodeRegex::replace_all(
    const icu::UnicodeString& text,
    const std::function<icu::UnicodeString(const icu::RegexMatcher&)>& replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    check(status, "regex matcher");
    icu::UnicodeString out;
    int32_t copied = 0;  // text before this offset is in `out`
    while (matcher->find(status)) {
        check(status, "regex find");
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        out.append(text, copied, start - copied);
        // Inserted literally: a $1 in this result is not expanded, unlike in the other overload.
        out.append(replacement(*matcher));
        copied = end;
    }
    // A failing find also returns false and ends the loop, so only this check tells an error from
    // running out of matches.
    check(status, "regex find");
    out.append(text, copied, text.length() - copied);
    return out;
}

}  // namespace tellwise
