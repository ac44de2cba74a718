/*
 * Checks the table of speech languages and the functions that turn it into chooser entries and
 * find a code again from a shown text. Flags, scripts, the order of common languages and the
 * display texts are written out here or computed from country codes, so that a slip in the table
 * does not also change the expectation. The sort checks look the English names up in the table,
 * because the chooser entries carry just a code and a display text. The tests change no shared
 * state and can run in any order.
 */
#include "config/whisper_languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/utf8.h"
#include "support/test_support.h"

using namespace tellwise;

namespace {

// Code -> the country whose flag the chooser shows, written out independently
// of the table so a mistyped flag shows up.
const std::map<std::string, std::string> FLAG_COUNTRY = {
    {"af", "ZA"}, {"am", "ET"}, {"ar", "SA"},  {"as", "IN"}, {"az", "AZ"}, {"ba", "RU"},  {"be", "BY"},    {"bg", "BG"},
    {"bn", "BD"}, {"bo", "CN"}, {"br", "FR"},  {"bs", "BA"}, {"ca", "ES"}, {"cs", "CZ"},  {"cy", "gbwls"}, {"da", "DK"},
    {"de", "DE"}, {"el", "GR"}, {"en", "GB"},  {"es", "ES"}, {"et", "EE"}, {"eu", "ES"},  {"fa", "IR"},    {"fi", "FI"},
    {"fo", "FO"}, {"fr", "FR"}, {"gl", "ES"},  {"gu", "IN"}, {"ha", "NG"}, {"haw", "US"}, {"he", "IL"},    {"hi", "IN"},
    {"hr", "HR"}, {"ht", "HT"}, {"hu", "HU"},  {"hy", "AM"}, {"id", "ID"}, {"is", "IS"},  {"it", "IT"},    {"ja", "JP"},
    {"jw", "ID"}, {"ka", "GE"}, {"kk", "KZ"},  {"km", "KH"}, {"kn", "IN"}, {"ko", "KR"},  {"la", "VA"},    {"lb", "LU"},
    {"ln", "CD"}, {"lo", "LA"}, {"lt", "LT"},  {"lv", "LV"}, {"mg", "MG"}, {"mi", "NZ"},  {"mk", "MK"},    {"ml", "IN"},
    {"mn", "MN"}, {"mr", "IN"}, {"ms", "MY"},  {"mt", "MT"}, {"my", "MM"}, {"ne", "NP"},  {"nl", "NL"},    {"nn", "NO"},
    {"no", "NO"}, {"oc", "FR"}, {"pa", "IN"},  {"pl", "PL"}, {"ps", "AF"}, {"pt", "PT"},  {"ro", "RO"},    {"ru", "RU"},
    {"sa", "IN"}, {"sd", "PK"}, {"si", "LK"},  {"sk", "SK"}, {"sl", "SI"}, {"sn", "ZW"},  {"so", "SO"},    {"sq", "AL"},
    {"sr", "RS"}, {"su", "ID"}, {"sv", "SE"},  {"sw", "KE"}, {"ta", "IN"}, {"te", "IN"},  {"tg", "TJ"},    {"th", "TH"},
    {"tk", "TM"}, {"tl", "PH"}, {"tr", "TR"},  {"tt", "RU"}, {"uk", "UA"}, {"ur", "PK"},  {"uz", "UZ"},    {"vi", "VN"},
    {"yi", "IL"}, {"yo", "NG"}, {"yue", "HK"}, {"zh", "CN"}};

// Builds the flag emoji from a country entry of the map above, choosing the form by length. Two
// letters must be upper case, as they are counted from 'A'; the longer form is a lower-case
// subdivision such as "gbwls".
std::string expected_flag(const std::string& country) {
    std::string flag;
    if (country.size() == 2) {  // a pair of regional indicators
        // Regional indicator A is U+1F1E6 and the others follow in alphabetical order: in "DE", D
        // is 3 places on and gives U+1F1E9, E is 4 places on and gives U+1F1EA.
        for (char c : country) flag += encode_utf8(0x1F1E6 + (c - 'A'));
    } else {  // black flag, the subdivision in tag letters, cancel tag
        flag = encode_utf8(0x1F3F4);
        // Tag characters mirror ASCII at an offset of 0xE0000, so 'g', which is 0x67, becomes
        // U+E0067. The cancel tag after the loop ends the sequence; without it the emoji would be
        // incomplete.
        for (char c : country) flag += encode_utf8(0xE0000 + static_cast<unsigned char>(c));
        flag += encode_utf8(0xE007F);
    }
    return flag;
}

TEST(WhisperLanguages, TableHasAutoDetectionThenTheHundredCodesWithTheirFlags) {
    // Fatal on a mismatch, because the checks below index the table directly, beginning with row
    // 0.
    ASSERT_EQ(WHISPER_LANGUAGES.size(), 101u);
    EXPECT_EQ(WHISPER_LANGUAGES[0].code, "");
    EXPECT_EQ(WHISPER_LANGUAGES[0].english_name, "Auto-detect");
    EXPECT_EQ(WHISPER_LANGUAGES[0].native_name, "Auto-detect");
    EXPECT_EQ(WHISPER_LANGUAGES[0].flag, "🌐");
    std::set<std::string> codes;
    // Starts at 1 because row 0 is automatic detection, which has an empty code and no country in
    // the map.
    for (std::size_t i = 1; i < WHISPER_LANGUAGES.size(); ++i) {
        const WhisperLanguage& l = WHISPER_LANGUAGES[i];
        SCOPED_TRACE(std::string(l.code));
        // Stops before the at() call on the next line, which would throw for a code the map does
        // not have.
        ASSERT_TRUE(FLAG_COUNTRY.count(std::string(l.code)));
        EXPECT_EQ(l.flag, expected_flag(FLAG_COUNTRY.at(std::string(l.code))));
        EXPECT_FALSE(l.english_name.empty());
        EXPECT_FALSE(l.native_name.empty());
        codes.insert(std::string(l.code));
    }
    // A repeated code would make the set smaller than the 100 rows visited. Each of these codes
    // was also found in the map, which has 100 entries, so the table and the map cover the same
    // languages.
    EXPECT_EQ(codes.size(), 100u);
}

TEST(WhisperLanguages, NativeNamesAreTheLanguagesOwn) {
    const std::map<std::string, std::string> known = {
        {"de", "Deutsch"},      {"el", "Ελληνικά"}, {"ja", "日本語"},  {"ht", "Kreyòl Ayisyen"},
        {"mi", "Te Reo Māori"}, {"nn", "Nynorsk"},  {"no", "Norsk"},   {"zh", "中文"},
        {"yue", "粵語"},        {"ro", "Română"},   {"fr", "Français"}};
    // Codes listed in this map must be in the table, since the result of the lookup is
    // dereferenced straight away.
    for (const auto& [code, name] : known) EXPECT_EQ(find_whisper_language(code)->native_name, name) << code;

    // Exactly these six call themselves by their English name.
    const std::set<std::string_view> same = {"af", "en", "ha", "mg", "oc", "tl"};
    for (std::size_t i = 1; i < WHISPER_LANGUAGES.size(); ++i) {
        const WhisperLanguage& l = WHISPER_LANGUAGES[i];
        // Works in both directions: it fails when a language outside the set has equal names and
        // also when one of the six does not. Row 0 is left out of the loop because both of its
        // names are "Auto-detect".
        EXPECT_EQ(l.native_name == l.english_name, same.count(l.code) == 1) << l.code << ": " << l.native_name;
    }
}

struct ScriptCase {
    const char* name;  // the code
    // Both ends belong to the range.
    char32_t first, last;
};
TELLWISE_PRINT_ROW_BY_NAME(ScriptCase)

class NativeScript : public ::testing::TestWithParam<ScriptCase> {};

// Every letter of the native name lies in the script's own Unicode block.
TEST_P(NativeScript, IsWrittenInItsOwnScript) {
    const ScriptCase& c = GetParam();
    const std::string_view name = find_whisper_language(c.name)->native_name;
    // The name is decoded first because the ranges are code points, not UTF-8 bytes. Spaces are
    // skipped, as they lie outside these blocks.
    for (char32_t cp : decode_utf8(name)) {
        if (cp != U' ') {
            EXPECT_TRUE(cp >= c.first && cp <= c.last) << c.name << ": U+" << std::hex << unsigned(cp);
        }
    }
}

// A look-alike letter from another script is caught: a Latin "a" in a Cyrillic name is U+0061, far
// below 0x0400. Russian, Ukrainian and Serbian share one range, so these rows tell scripts apart,
// not languages. The Korean range covers composed syllables; a name spelled with separate jamo
// from U+1100 onwards would fail.
INSTANTIATE_TEST_SUITE_P(Scripts, NativeScript,
                         ::testing::Values(ScriptCase{"hy", 0x0530, 0x058F}, ScriptCase{"ka", 0x10A0, 0x10FF},
                                           ScriptCase{"el", 0x0370, 0x03FF}, ScriptCase{"ru", 0x0400, 0x04FF},
                                           ScriptCase{"uk", 0x0400, 0x04FF}, ScriptCase{"sr", 0x0400, 0x04FF},
                                           ScriptCase{"ar", 0x0600, 0x06FF}, ScriptCase{"fa", 0x0600, 0x06FF},
                                           ScriptCase{"ur", 0x0600, 0x06FF}, ScriptCase{"he", 0x0590, 0x05FF},
                                           ScriptCase{"yi", 0x0590, 0x05FF}, ScriptCase{"hi", 0x0900, 0x097F},
                                           ScriptCase{"bn", 0x0980, 0x09FF}, ScriptCase{"as", 0x0980, 0x09FF},
                                           ScriptCase{"pa", 0x0A00, 0x0A7F}, ScriptCase{"gu", 0x0A80, 0x0AFF},
                                           ScriptCase{"ta", 0x0B80, 0x0BFF}, ScriptCase{"te", 0x0C00, 0x0C7F},
                                           ScriptCase{"kn", 0x0C80, 0x0CFF}, ScriptCase{"ml", 0x0D00, 0x0D7F},
                                           ScriptCase{"si", 0x0D80, 0x0DFF}, ScriptCase{"th", 0x0E00, 0x0E7F},
                                           ScriptCase{"lo", 0x0E80, 0x0EFF}, ScriptCase{"bo", 0x0F00, 0x0FFF},
                                           ScriptCase{"my", 0x1000, 0x109F}, ScriptCase{"am", 0x1200, 0x137F},
                                           ScriptCase{"km", 0x1780, 0x17FF}, ScriptCase{"ko", 0xAC00, 0xD7AF}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
    const char* name;
    std::string code;
    // Passed on as the second and third argument: whether the flag is put in front, and whether
    // the native name is used instead of the English one.
    bool flag, native;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(DisplayCase)

class LanguageDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(LanguageDisplay, JoinsFlagAndName) {
    const DisplayCase& c = GetParam();
    EXPECT_EQ(get_language_display(c.code, c.flag, c.native), c.expected);
}

// An unknown code comes back unchanged, with no flag or space before it, even when a flag is asked
// for. The Welsh flag is computed because its tag letters cannot be seen in the source text.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageDisplay,
                         ::testing::Values(DisplayCase{"german", "de", true, true, "🇩🇪 Deutsch"},
                                           DisplayCase{"german_english_name", "de", true, false, "🇩🇪 German"},
                                           DisplayCase{"german_without_flag", "de", false, true, "Deutsch"},
                                           DisplayCase{"auto_detect", "", true, true, "🌐 Auto-detect"},
                                           DisplayCase{"unknown_code", "xx", true, true, "xx"},
                                           DisplayCase{"unknown_code_plain", "xx", false, false, "xx"},
                                           DisplayCase{"welsh", "cy", true, true, expected_flag("gbwls") + " Cymraeg"},
                                           DisplayCase{"three_letter_code", "haw", true, false, "🇺🇸 Hawaiian"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes above 0x7F have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The parameter from is the index where the sorted run begins. The loop starts one later and looks
// back, so the entry before from is not compared with the run. Case is ignored, and equal names
// may stand next to each other.
void expect_sorted_by_english_name(const std::vector<LanguageChoice>& list, std::size_t from) {
    for (std::size_t i = from + 1; i < list.size(); ++i)
        EXPECT_LE(lower(find_whisper_language(list[i - 1].first)->english_name),
                  lower(find_whisper_language(list[i].first)->english_name))
            << list[i - 1].first << " before " << list[i].first;
}

TEST(WhisperLanguages, ChooserListsCommonLanguagesFirstThenTheRestByEnglishName) {
    const auto list = get_common_languages_for_combo();
    ASSERT_EQ(list.size(), 101u);
    const std::vector<std::string> common = {"",   "en", "de", "es", "fr", "it", "pt", "nl",
                                             "pl", "ru", "zh", "ja", "ko", "ar", "hi", "ro"};
    // The sixteen common entries fill places 0 to 15, which is why the sorted rest begins at 16
    // below.
    for (std::size_t i = 0; i < common.size(); ++i) EXPECT_EQ(list[i].first, common[i]) << i;
    EXPECT_EQ(list[0].second, "🌐 Auto-detect");
    EXPECT_EQ(list[2].second, "🇩🇪 Deutsch");
    EXPECT_EQ(list[16].first, "af") << "Afrikaans opens the rest";
    expect_sorted_by_english_name(list, 16);
    std::set<std::string> seen;
    for (const auto& [code, text] : list) {
        // insert() reports false in second when the code is already there. With 101 entries and no
        // repeats, a common language cannot turn up again in the sorted part.
        EXPECT_TRUE(seen.insert(code).second) << code << " listed twice";
        // Each entry must match what the display function gives with its default arguments, so the
        // chooser and other callers show the same text.
        EXPECT_EQ(text, get_language_display(code));
    }
}

TEST(WhisperLanguages, FullListIsAutoDetectionThenEverythingByEnglishName) {
    const auto list = get_all_languages_for_combo();
    ASSERT_EQ(list.size(), 101u);
    EXPECT_EQ(list[0].first, "");
    EXPECT_EQ(list[1].first, "af");
    EXPECT_EQ(list.back().first, "yo") << "Yoruba sorts last";
    // Sorting is checked from 1 on because automatic detection is placed first regardless of its
    // name. From 0 the check would compare "auto-detect" with "afrikaans" and fail.
    expect_sorted_by_english_name(list, 1);
    // "Norwegian" sorts before "Norwegian Nynorsk".
    const auto pos = [&](std::string_view code) {
        // Gives an iterator into the list, and vector iterators compare by position, so "less
        // than" below means "listed earlier".
        return std::find_if(list.begin(), list.end(), [&](const LanguageChoice& c) { return c.first == code; });
    };
    EXPECT_LT(pos("no"), pos("nn"));
}

struct FromDisplayCase {
    const char* name;
    std::string text, code;
};
TELLWISE_PRINT_ROW_BY_NAME(FromDisplayCase)

class CodeFromDisplay : public ::testing::TestWithParam<FromDisplayCase> {};

TEST_P(CodeFromDisplay, FindsTheFirstMatchingRow) {
    EXPECT_EQ(get_code_from_display(GetParam().text), GetParam().code);
}

// A text matches as native name, as English name or as flag plus native name; a flag with the
// English name finds nothing, and case must agree. Unknown texts and automatic detection both give
// an empty code, so a caller cannot tell the two apart by the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeFromDisplay,
    ::testing::Values(FromDisplayCase{"native_name", "Deutsch", "de"}, FromDisplayCase{"english_name", "German", "de"},
                      FromDisplayCase{"display_text", "🇩🇪 Deutsch", "de"}, FromDisplayCase{"unknown", "Klingon", ""},
                      FromDisplayCase{"auto_detect", "🌐 Auto-detect", ""},
                      FromDisplayCase{"english_name_with_flag_is_not_a_display", "🇩🇪 German", ""},
                      FromDisplayCase{"case_matters", "deutsch", ""}, FromDisplayCase{"nynorsk", "Nynorsk", "nn"},
                      FromDisplayCase{"cantonese", "粵語", "yue"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
