// The transcript clean-up: every rule on named examples, the Unicode
// conventions its patterns rely on, and the whole chain the transcriber runs.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/log_capture.h"
#include "stt/post_processing.h"
#include "stt/unicode_regex.h"
#include "stt/unicode_text.h"
#include "support/test_support.h"

namespace tellwise::test {
namespace {

struct CleanupCase {
    // Has to be unique only within its own list, since the instantiation name in front tells the
    // lists apart; each list can have its own "empty" row.
    const char* name;
    // Holds one of the four wrappers below, so a single test body can run the rows of each
    // cleaning function.
    std::function<std::string(const std::string&)> fn;
    std::string input;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(CleanupCase)

const auto FOREIGN = [](const std::string& t) { return clean_language_artifacts(t); };
const auto REPEATS = [](const std::string& t) { return remove_repetitions(t); };
const auto PUNCTUATION = [](const std::string& t) { return enhance_punctuation(t); };
const auto COMMANDS = [](const std::string& t) { return remove_voice_commands(t); };

class CleanupRules : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupRules, GiveTheCleanedText) {
    EXPECT_EQ(GetParam().fn(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// Removal works on characters, not words: the curly apostrophe goes and "dont" remains. Dropping
// the Chinese characters leaves two spaces side by side, which then collapse to one, and the ends
// are trimmed. Line feeds and tabs are not collapsed, so a blank line survives. En and em dashes
// stay although they are not ASCII.
INSTANTIATE_TEST_SUITE_P(
    LanguageArtifacts, CleanupRules,
    ::testing::Values(
        CleanupCase{"chinese_between_german", FOREIGN, "Hallo 你好 Welt", "Hallo Welt"},
        CleanupCase{"euro_sign", FOREIGN, "Ça coûte 5 €", "Ça coûte 5"},
        CleanupCase{"typographic_apostrophe", FOREIGN, "don\u2019t", "dont"},
        CleanupCase{"sharp_s_kept", FOREIGN, "Straße", "Straße"},
        CleanupCase{"latin_capitals_pass_by_name", FOREIGN, "ÉCOLE À Ñ Œuvre Ø", "ÉCOLE À Ñ Œuvre Ø"},
        CleanupCase{"cyrillic_greek_emoji", FOREIGN, "Привет hello 😀 αβγ", "hello"},
        CleanupCase{"typographic_quotes_and_ellipsis", FOREIGN, "\u201cquoted\u201d\u2026 fine", "quoted fine"},
        CleanupCase{"non_ascii_digits", FOREIGN, "\u0663 apples", "apples"},
        CleanupCase{"ascii_punctuation_kept", FOREIGN, "a-b \u2013 c \u2014 d (x) [y] {z} @#$%&*+=<>|/\\ \"q\" 'r';:!?",
                    "a-b \u2013 c \u2014 d (x) [y] {z} @#$%&*+=<>|/\\ \"q\" 'r';:!?"},
        CleanupCase{"line_feed_and_tab_kept_carriage_return_dropped", FOREIGN, "one\r\ntwo\tthree", "one\ntwo\tthree"},
        CleanupCase{"only_spaces_collapse", FOREIGN, "a   b\n\nc", "a b\n\nc"},
        CleanupCase{"nothing_left", FOREIGN, "你好", ""},
        CleanupCase{"empty", FOREIGN, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A single word said three or more times is cut to two, keeping the first two spellings: "The the
// THE the end" gives "The the end". A repeated phrase is cut pair by pair, so two copies leave one
// and three leave two. Very short input is returned as it is, which is why the eight characters of
// "no no no" keep their loop. Line breaks and double spaces become single spaces even when nothing
// repeats.
INSTANTIATE_TEST_SUITE_P(
    Repetitions, CleanupRules,
    ::testing::Values(
        CleanupCase{"word_three_times", REPEATS, "the the the cat sat", "the the cat sat"},
        CleanupCase{"phrase_twice", REPEATS, "go home go home now", "go home now"},
        CleanupCase{"phrase_three_times", REPEATS, "go home go home go home now", "go home go home now"},
        CleanupCase{"under_ten_characters", REPEATS, "short", "short"},
        CleanupCase{"short_loop_untouched", REPEATS, "no no no", "no no no"},
        CleanupCase{"one_long_word", REPEATS, "Supercalifragilistic", "Supercalifragilistic"},
        CleanupCase{"words_ignore_case", REPEATS, "The the THE the end", "The the end"},
        CleanupCase{"phrase_keeps_first_spelling", REPEATS, "Thank you thank YOU very much", "Thank you very much"},
        CleanupCase{"five_word_phrase", REPEATS, "a b c d e a b c d e f", "a b c d e f"},
        CleanupCase{"word_loop_before_punctuation", REPEATS, "no no no, thanks", "no no, thanks"},
        CleanupCase{"sentence_loop_without_spaces", REPEATS, "Stop.Stop.Stop. now please", "Stop. now please"},
        CleanupCase{"unicode_words_ignore_case", REPEATS, "ÜBER über Über alles", "ÜBER über alles"},
        CleanupCase{"white_space_becomes_single_spaces", REPEATS, "first line\nsecond  line", "first line second line"},
        CleanupCase{"empty", REPEATS, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A space is put after a mark without regard to digits, so "3.5" and "10:30" are split. A period
// is added when the text has no closing mark. Raising the first letter of the text covers "é", but
// after a sentence end "ü" is raised and "é" is not. Raising "ß" yields two letters, so the text
// can grow.
INSTANTIATE_TEST_SUITE_P(
    Punctuation, CleanupRules,
    ::testing::Values(CleanupCase{"space_before_comma", PUNCTUATION, "hello , world", "Hello, world."},
                      CleanupCase{"decimal_number_split", PUNCTUATION, "it costs 3.5 euros", "It costs 3. 5 euros."},
                      CleanupCase{"ellipsis_shortened", PUNCTUATION, "wait... what", "Wait.. What."},
                      CleanupCase{"closing_mark_kept", PUNCTUATION, "done!", "Done!"},
                      CleanupCase{"time_split", PUNCTUATION, "meet at 10:30", "Meet at 10: 30."},
                      CleanupCase{"umlaut_after_sentence", PUNCTUATION, "gut. über alles", "Gut. Über alles."},
                      CleanupCase{"accent_after_sentence_stays", PUNCTUATION, "ok. écoute", "Ok. écoute."},
                      CleanupCase{"accent_first_letter_raised", PUNCTUATION, "élan vital", "Élan vital."},
                      CleanupCase{"sharp_s_first_letter", PUNCTUATION, "ßtest", "SStest."},
                      CleanupCase{"unicode_word_after_comma", PUNCTUATION, "ja,Ärger", "Ja, Ärger."},
                      CleanupCase{"question_kept", PUNCTUATION, "what time is it ?", "What time is it?"},
                      CleanupCase{"spaces_collapse", PUNCTUATION, "a  b   c?", "A b c?"},
                      CleanupCase{"empty", PUNCTUATION, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// At the end, a name plus command goes together with the punctuation before it, and a bare "stop"
// goes too, even inside "nonstop". A bare "done" stays, as "All done." shows; it needs the name in
// front. At the start the list of accepted names is shorter: "Tel vice go" is removed but "Bell
// wise start" is not, and a command in mid-sentence is left alone. Text that is nothing but a
// command becomes empty.
INSTANTIATE_TEST_SUITE_P(
    VoiceCommands, CleanupRules,
    ::testing::Values(
        CleanupCase{"trailing_name_stop", COMMANDS, "Send the report, tell wise stop.", "Send the report"},
        CleanupCase{"leading_name_start", COMMANDS, "tellwise start buy milk", "buy milk"},
        CleanupCase{"bus_stop_loses_stop", COMMANDS, "Meet me at the bus stop", "Meet me at the bus"},
        CleanupCase{"only_stop", COMMANDS, "stop.", ""},
        CleanupCase{"nonstop_loses_stop", COMMANDS, "It runs nonstop", "It runs non"},
        CleanupCase{"german_stopp", COMMANDS, "Das war es, stopp!", "Das war es"},
        CleanupCase{"misheard_trailing", COMMANDS, "Call mom, Dell Vice done!", "Call mom"},
        CleanupCase{"misheard_one_word", COMMANDS, "Buy bread. Talewize end", "Buy bread"},
        CleanupCase{"trailing_period_before_name_goes", COMMANDS, "Thanks. Tellwise exit.", "Thanks"},
        CleanupCase{"name_with_spaces_and_marks", COMMANDS, "Noted tell   wise close !. ,", "Noted"},
        CleanupCase{"upper_case", COMMANDS, "TELL WISE STOP", ""},
        CleanupCase{"final_line_feed", COMMANDS, "Note this tell wise stop\n", "Note this"},
        CleanupCase{"misheard_leading", COMMANDS, "Tel vice go, write this down", "write this down"},
        CleanupCase{"leading_takes_only_the_short_list", COMMANDS, "Bell wise start the engine",
                    "Bell wise start the engine"},
        CleanupCase{"leading_not_at_start", COMMANDS, "I said tell wise start now", "I said tell wise start now"},
        CleanupCase{"separators_tidied", COMMANDS, ", , hello   world ,", "hello world"},
        CleanupCase{"trailing_period_stays", COMMANDS, "All done.", "All done."},
        CleanupCase{"empty", COMMANDS, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- post_process_transcription and its switches ----

struct SwitchCase {
    const char* name;
    // Same order as the arguments of post_process_transcription; three bools in a row would swap
    // without a compiler error.
    bool foreign, repeats, punctuation;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(SwitchCase)

class PostProcessSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PostProcessSwitches, RunTheChosenStepsInOrder) {
    const auto& c = GetParam();
    // The input holds something for each step to change: foreign characters, a word said three
    // times, and a missing capital and period. Each row's result therefore shows which steps ran.
    EXPECT_EQ(post_process_transcription("hallo 你好 welt welt welt", c.foreign, c.repeats, c.punctuation), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, PostProcessSwitches,
                         ::testing::Values(SwitchCase{"all", true, true, true, "Hallo welt welt."},
                                           SwitchCase{"foreign_only", true, false, false, "hallo welt welt welt"},
                                           SwitchCase{"repeats_only", false, true, false, "hallo 你好 welt welt"},
                                           SwitchCase{"punctuation_only", false, false, true,
                                                      "Hallo 你好 welt welt welt."},
                                           SwitchCase{"none", false, false, false, "hallo 你好 welt welt welt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostProcessing, WholeChainStripsTheSpokenStop) {
    const std::string cleaned = post_process_transcription("hello world, tell wise stop");
    // The command survives this step and gains a final period, so remove_voice_commands, which
    // runs second, has to match it with the period attached.
    EXPECT_EQ(cleaned, "Hello world, tell wise stop.");
    EXPECT_EQ(remove_voice_commands(cleaned), "Hello world");
}

TEST(PostProcessing, LogsOnlyWhenSomethingChanged) {
    ScopedLogCapture log;
    // The unchanged texts must come first: the capture covers the whole test, so a message from
    // the later calls would break the checks for absence.
    EXPECT_EQ(post_process_transcription("Already clean."), "Already clean.");
    EXPECT_EQ(remove_voice_commands("Already clean."), "Already clean.");
    EXPECT_FALSE(log->contains("Post-processing cleaned transcription"));
    EXPECT_FALSE(log->contains("Removed voice command from output"));
    post_process_transcription("needs a capital");
    remove_voice_commands("Done, tell wise stop");
    EXPECT_TRUE(log->contains("Post-processing cleaned transcription"));
    EXPECT_TRUE(log->contains("Removed voice command from output"));
}

TEST(PostProcessing, InvalidUtf8IsDroppedNotFatal) {
    // The bytes ff and fe never occur in valid UTF-8. Dropping them leaves two spaces, which the
    // punctuation step collapses before it adds the capital and the period.
    EXPECT_EQ(post_process_transcription("ok \xff\xfe then"), "Ok then.");
}

// ---- the pattern conventions the rules are written in ----

struct RegexCase {
    const char* name;
    const char* pattern;
    unsigned flags;
    std::string input;
    std::string replacement;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(RegexCase)

class UnicodePatterns : public ::testing::TestWithParam<RegexCase> {};

TEST_P(UnicodePatterns, FollowTheCleanupConventions) {
    const auto& c = GetParam();
    const UnicodeRegex re(c.pattern, c.flags);
    // Matching runs on the converted Unicode text, so input and replacement are both converted,
    // and the result goes back to UTF-8 to be compared.
    EXPECT_EQ(to_utf8(re.replace_all(to_unicode(c.input), to_unicode(c.replacement))), c.expected);
}

// Accented letters count as word characters, so the boundary pattern takes "été" but not the start
// of "étés". The dollar sign matches at the very end or before one final line feed, not before two
// and not before a carriage return. In "Go go GO now" the group captures "Go", the backreference
// accepts the two other spellings, and "$1 $1" writes the captured one twice.
INSTANTIATE_TEST_SUITE_P(
    Conventions, UnicodePatterns,
    ::testing::Values(
        RegexCase{"word_is_unicode_letters_digits_underscore", R"(\w+)", 0, "Ärger_3 €", "W", "W €"},
        RegexCase{"word_class_inside_a_set", R"([\w-]+)", 0, "x-Ö-1 !", "W", "W !"},
        RegexCase{"boundary_around_accented_word", R"(\bété\b)", 0, "un été chaud, étés", "X", "un X chaud, étés"},
        RegexCase{"white_space_includes_unicode_spaces", R"(\s+)", 0, "a\u00a0\u3000b\tc", " ", "a b c"},
        RegexCase{"end_before_final_line_feed", R"(stop$)", 0, "stop\n", "", "\n"},
        RegexCase{"end_not_before_two_line_feeds", R"(stop$)", 0, "stop\n\n", "", "stop\n\n"},
        RegexCase{"end_not_before_carriage_return", R"(stop$)", 0, "stop\r", "", "stop\r"},
        RegexCase{"ignore_case_unicode", R"(über)", UnicodeRegex::IGNORE_CASE, "ÜBER Über", "x", "x x"},
        RegexCase{"backreference_ignores_case", R"(\b(\w+)(\s+\1){2,}\b)", UnicodeRegex::IGNORE_CASE,
                  "Go go GO now", "$1 $1", "Go Go now"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnicodePatterns, RefuseEscapesWithoutAStatedMeaning) {
    // A cleaning rule that uses one of these escapes fails when its pattern is constructed, not
    // later with a different match. The braces in the check matter: with parentheses,
    // UnicodeRegex(pattern) as a statement would declare a variable named pattern.
    for (const char* pattern : {R"(\W)", R"(\S)", R"(\B)", R"(\d)", R"([\b])", "trailing\\"})
        EXPECT_THROW(UnicodeRegex{pattern}, std::invalid_argument) << pattern;
    EXPECT_THROW(UnicodeRegex{"(unclosed"}, std::invalid_argument);
}

}  // namespace
}  // namespace tellwise::test
