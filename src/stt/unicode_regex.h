#pragma once
// A regular expression with the clean-up's conventions, whatever ICU's own
// defaults are:
//   \w  a Unicode letter, number or the underscore   [\p{L}\p{N}_]
//   \s  Unicode white space                          \p{White_Space}
//   \b  between a \w character and a non-\w one (or an end of the text)
//   $   the end of the text, or just before a final line feed
//   ^   the start of the text
// so patterns are written as the clean-up rules state them. \W, \S, \B and
// \d are refused rather than given some other meaning.
//
//   static const UnicodeRegex spaces(R"(\s+([.,!?;:]))");
//   text = spaces.replace_all(text, u"$1");
//
// Threads: a compiled expression is immutable; any number of threads may use
// one at once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tellwise {

class UnicodeRegex {
public:
    enum Flags : unsigned { NONE = 0, IGNORE_CASE = 1 };

    // Throws std::invalid_argument for a pattern ICU cannot compile or an
    // escape refused above.
    explicit UnicodeRegex(std::string_view pattern, unsigned flags = NONE);
    ~UnicodeRegex();
    UnicodeRegex(const UnicodeRegex&) = delete;
    UnicodeRegex& operator=(const UnicodeRegex&) = delete;

    // Every match replaced by `replacement`, in which $1 names group 1.
    icu::UnicodeString replace_all(const icu::UnicodeString& text, const icu::UnicodeString& replacement) const;
    // Every match replaced by what `replacement` makes of it.
    icu::UnicodeString replace_all(const icu::UnicodeString& text,
                                   const std::function<icu::UnicodeString(const icu::RegexMatcher&)>& replacement) const;

    // The pattern in ICU's own syntax (the conventions above spelled out).
    static std::string to_icu_syntax(std::string_view pattern);

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace tellwise
