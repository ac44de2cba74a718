/*
 * Turns raw recogniser text into tidier text with ICU character sets and regular expressions.
 * post_process_transcription chains three repairs that each take and return UTF-8 and work on
 * icu::UnicodeString in between; foreign characters go first, so the later steps see the text
 * without them. remove_voice_commands stands outside that chain and has to be called on its own.
 * The patterns and the allowed set are function-local statics, built on first use and only read
 * afterwards, so a call leaves no result behind for the next one.
 */
#include "stt/post_processing.h"

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "core/logging_config.h"
#include "stt/unicode_regex.h"
#include "stt/unicode_text.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.whisper");
}

// How the recogniser writes the program's name, "tell wise", when it mishears
// it: each word's own spelling first, then what it sounds like. The
// trailing command ("..., tell wise stop") is what users say most and what
// voice control leaves behind, so it gets the longer lists; a dictation that
// merely begins with a similar phrase must keep its words, so the leading
// command ("tell wise start ...") accepts only the closest soundings.
// Common words that could end a real sentence ("well", "ways") are left out
// on purpose.
constexpr std::string_view NAME_FIRST_WORD_LONG = "tell|tel|tale|tail|dell|del|bell|till|tall|teal|toll";
// "whys" is listed beside "why's" because clean_language_artifacts drops a typographic apostrophe
// and leaves the word without one.
constexpr std::string_view NAME_SECOND_WORD_LONG = "wise|wize|wyse|whys|why's|vice|vise|weiss";
constexpr std::string_view NAME_FIRST_WORD_SHORT = "tell|tel|tale|dell";
constexpr std::string_view NAME_SECOND_WORD_SHORT = "wise|wize|vice";

// The brackets bound the alternation: without them "tell|tel" followed by more pattern would match
// "tell" alone. They capture nothing, so group numbers in the surrounding pattern do not shift.
std::string group(std::string_view alternatives) {
    return "(?:" + std::string(alternatives) + ")";
}

// The root locale keeps capitals independent of the system language: "i" becomes "I" even under
// Turkish settings.
const icu::Locale& root_locale() {
    return icu::Locale::getRoot();
}

// Taken by value because toUpper changes its object in place. The result can be longer than the
// input ("ß" gives "SS"), so indexes into the old text do not carry over.
icu::UnicodeString upper_case(icu::UnicodeString text) {
    return text.toUpper(root_locale());
}

// ---- clean_language_artifacts ----

icu::UnicodeSet make_allowed_set() {
    icu::UnicodeSet set;
    set.add(u'a', u'z');
    set.add(u'A', u'Z');
    set.add(u'0', u'9');
    set.addAll(to_unicode("äöüÄÖÜß"));
    set.addAll(to_unicode("àâçéèêëîïôùûüÿœæáíóúñ"));  // capitals pass the name test
    set.addAll(to_unicode(" \n\t"));
    set.addAll(to_unicode(".,!?;:'\"()-\u2013\u2014/\\@#$%&*+=<>[]{}|"));
    // Freezing makes the set immutable, so concurrent callers can read the shared static without a
    // lock.
    set.freeze();
    return set;
}

// Searches the character's Unicode name, so letters outside the fixed set pass too: "ł" is LATIN
// SMALL LETTER L WITH STROKE. A failed lookup or a character without a name counts as not Latin.
bool has_latin_name(UChar32 c) {
    std::array<char, 128> name{};
    UErrorCode status = U_ZERO_ERROR;
    u_charName(c, U_UNICODE_CHAR_NAME, name.data(), static_cast<int32_t>(name.size()), &status);
    return U_SUCCESS(status) && std::string_view(name.data()).find("LATIN") != std::string_view::npos;
}

const UnicodeRegex& space_runs() {
    // Matches spaces only, so line feeds and tabs keep their place.
    static const UnicodeRegex re(" {2,}");
    return re;
}

// ---- remove_repetitions ----

std::vector<icu::UnicodeString> fold_all(const std::vector<icu::UnicodeString>& words) {
    // Index k here belongs to words[k]: comparisons use the folded form, output the original
    // spelling.
    std::vector<icu::UnicodeString> folded;
    folded.reserve(words.size());
    for (const auto& w : words) folded.push_back(fold_case(w));
    return folded;
}

// Does no bounds check: the caller must keep a + length and b + length within the list.
bool same_phrase(const std::vector<icu::UnicodeString>& folded, std::size_t a, std::size_t b, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k)
        if (folded[a + k] != folded[b + k]) return false;
    return true;
}

// Phrases of `length` words repeated back to back: two copies become one,
// three or more become two.
std::vector<icu::UnicodeString> collapse_phrases(const std::vector<icu::UnicodeString>& words, std::size_t length) {
    const auto folded = fold_all(words);
    std::vector<icu::UnicodeString> result;
    std::size_t i = 0;
    while (i < words.size()) {
        int occurrences = 1;
        std::size_t next = i + length;
        if (next <= words.size()) {
            // With length 2, "a b a b a b c" matches at next = 2 and 4 and stops at 6, where only
            // one word is left: three occurrences, so "a b a b c" comes out.
            while (next + length <= words.size() && same_phrase(folded, i, next, length)) {
                ++occurrences;
                next += length;
            }
        }
        if (occurrences == 1) {
            // No repeat starts at this word; moving on by one word, not by a phrase, lets a loop
            // begin at any position.
            result.push_back(words[i]);
            ++i;
            continue;
        }
        const int copies = occurrences == 2 ? 1 : 2;
        // The copies take the spelling of the first occurrence, since later ones may differ in
        // case.
        for (int c = 0; c < copies; ++c) result.insert(result.end(), words.begin() + i, words.begin() + i + length);
        i = next;
    }
    return result;
}

}  // namespace

std::string post_process_transcription(const std::string& text, bool clean_foreign, bool remove_repeats,
                                       bool fix_punctuation) {
    if (text.empty()) return text;
    std::string out = text;
    // Cleaning can leave nothing, for instance from text wholly in another script; the later steps
    // then return the empty text, and no full stop is added.
    if (clean_foreign) out = clean_language_artifacts(out);
    if (remove_repeats) out = remove_repetitions(out);
    if (fix_punctuation) out = enhance_punctuation(out);
    if (out != text) log().debug("Post-processing cleaned transcription");
    return out;
}

std::string clean_language_artifacts(const std::string& text) {
    if (text.empty()) return text;
    static const icu::UnicodeSet allowed = make_allowed_set();
    const icu::UnicodeString in = to_unicode(text);
    icu::UnicodeString kept;
    // Steps by code point, so a character stored as a surrogate pair is kept or dropped whole.
    for (int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
        const UChar32 c = in.char32At(i);
        if (allowed.contains(c) || has_latin_name(c)) kept.append(c);
    }
    // A dropped character leaves the spaces on both its sides: "a 世 b" is "a  b" until the run is
    // collapsed.
    return to_utf8(trim_white_space(space_runs().replace_all(kept, u" ")));
}

std::string remove_repetitions(const std::string& text, int max_repeats) {
    if (text.empty()) return text;
    const icu::UnicodeString in = to_unicode(text);
    // Counts code points, not bytes: "no no no" has 8 and comes back untouched.
    if (in.countChar32() < 10) return text;
    std::vector<icu::UnicodeString> words = split_words(in);
    if (words.size() < 2) return text;
    // A word is never dropped altogether, whatever the caller asks for.
    max_repeats = std::max(max_repeats, 1);

    // Single words: a run keeps its first max_repeats members.
    {
        const auto folded = fold_all(words);
        std::vector<icu::UnicodeString> kept;
        int run = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Compares with the previous input word, not the last kept one, so the count goes on
            // rising through a long run.
            run = (i > 0 && folded[i] == folded[i - 1]) ? run + 1 : 1;
            if (run <= max_repeats) kept.push_back(words[i]);
        }
        words = std::move(kept);
    }

    // Phrases of two to five words.
    for (std::size_t length = 2; length <= 5; ++length) {
        if (words.size() < 2 * length) continue;
        words = collapse_phrases(words, length);
    }

    // Works on the joined text and so also catches loops whose last word carries a mark: "no no
    // no." becomes "no no."
    static const UnicodeRegex word_loops(R"(\b(\w+)(\s+\1){2,}\b)", UnicodeRegex::IGNORE_CASE);
    // Also matches loops without spaces, which splitting sees as one word: "Yes.Yes.Yes. Then"
    // becomes "Yes. Then". The pattern swallows the gap after the loop, hence the space in the
    // replacement.
    static const UnicodeRegex sentence_loops(R"((\b\w+[?!.])(\s*\1\s*){2,})");
    icu::UnicodeString out = join_words(words);
    out = word_loops.replace_all(out, u"$1 $1");
    out = sentence_loops.replace_all(out, u"$1 ");
    return to_utf8(trim_white_space(out));
}

std::string enhance_punctuation(const std::string& text) {
    if (text.empty()) return text;
    static const UnicodeRegex space_before_mark(R"(\s+([.,!?;:]))");
    static const UnicodeRegex mark_before_word(R"(([.,!?;:])(\w))");
    static const UnicodeRegex sentence_start(R"(([.!?]\s+)([a-zäöü]))");

    icu::UnicodeString out = to_unicode(text);
    out = space_before_mark.replace_all(out, u"$1");
    out = mark_before_word.replace_all(out, u"$1 $2");
    if (!out.isEmpty() && u_islower(out.char32At(0))) {
        // The first character may take two UTF-16 units, so its end is asked for, not assumed to
        // be 1.
        const int32_t first = out.moveIndex32(0, 1);
        out = upper_case(icu::UnicodeString(out, 0, first)) + icu::UnicodeString(out, first);
    }
    // A template cannot change case, so a function builds each replacement; group 1 puts the mark
    // and its white space back as they were.
    out = sentence_start.replace_all(out, [](const icu::RegexMatcher& m) {
        UErrorCode status = U_ZERO_ERROR;
        return m.group(1, status) + upper_case(m.group(2, status));
    });
    if (!(out.endsWith(u".") || out.endsWith(u"!") || out.endsWith(u"?"))) out.append(u'.');
    // The order matters when the text ended in a space: "Hi. " has just become "Hi. .", the second
    // replacement makes it "Hi.." and the third "Hi."
    out.findAndReplace(u" ,", u",");
    out.findAndReplace(u" .", u".");
    out.findAndReplace(u"..", u".");
    return to_utf8(trim_white_space(space_runs().replace_all(out, u" ")));
}

std::string remove_voice_commands(const std::string& text) {
    if (text.empty()) return text;
    // The optional mark before the name goes with the command: "We are done, tell wise stop."
    // leaves "We are done". White space between the two name words is optional, so "tellwise"
    // matches as well.
    static const UnicodeRegex trailing_command(R"(\s*[,.]?\s*)" + group(NAME_FIRST_WORD_LONG) + R"(\s*)" +
                                                   group(NAME_SECOND_WORD_LONG) +
                                                   R"(\s*(?:stop|start|go|done|end|close|exit)[.!?,]*\s*$)",
                                               UnicodeRegex::IGNORE_CASE);
    // Its tail accepts marks and spaces in any mix, so "tell wise stop. ." is removed here
    // although the pattern above does not match it.
    static const UnicodeRegex trailing_name_command(R"(\s*(?:tellwise|tell\s*wise)\s*(?:stop|start|close|exit)[.!?,\s]*$)",
                                                    UnicodeRegex::IGNORE_CASE);
    static const UnicodeRegex leading_command("^" + group(NAME_FIRST_WORD_SHORT) + R"(\s*)" +
                                                  group(NAME_SECOND_WORD_SHORT) + R"(\s*(?:start|go)[,.\s]*)",
                                              UnicodeRegex::IGNORE_CASE);
    // No word boundary before "stop": "nonstop" at the end loses it too.
    static const UnicodeRegex trailing_stop(R"(\s*[,.]?\s*(?:stop|stopp)[.!?,]*\s*$)", UnicodeRegex::IGNORE_CASE);
    static const UnicodeRegex white_space_runs(R"(\s{2,})");
    static const UnicodeRegex leading_separators(R"(^[,.\s]+)");
    static const UnicodeRegex trailing_separators(R"([,\s]+$)");

    const icu::UnicodeString in = to_unicode(text);
    // The full commands go before the bare "stop", which would otherwise take the last word and
    // leave the name behind. Text that was only a command ends up empty.
    icu::UnicodeString out = trailing_command.replace_all(in, u"");
    out = trailing_name_command.replace_all(out, u"");
    out = leading_command.replace_all(out, u"");
    out = trailing_stop.replace_all(out, u"");
    out = white_space_runs.replace_all(out, u" ");
    out = leading_separators.replace_all(out, u"");
    out = trailing_separators.replace_all(out, u"");
    if (out != in) log().debug("Removed voice command from output");
    return to_utf8(trim_white_space(out));
}

}  // namespace tellwise
