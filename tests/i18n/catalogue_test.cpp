// Checks of the catalogues that ship with the program.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tellwise;

namespace {

// Throws on a missing file, and json::parse throws on a malformed one, so a broken catalogue fails
// the calling test at once instead of yielding an empty map.
json load(const std::string& lang) {
    const fs::path file = get_translations_path() / (lang + ".json");
    if (!fs::exists(file)) throw std::runtime_error("missing " + file.string());
    return json::parse(test::read_file(file));
}

// Flattens the tree by recursion: {"a": {"b": "x"}} becomes "a.b" -> "x". Only objects are
// descended into, so a number, null or array lands in the map as a leaf, and an empty object
// leaves no trace.
void collect(const json& node, const std::string& path, std::map<std::string, json>& out) {
    for (const auto& [name, value] : node.items()) {
        const std::string key = path.empty() ? name : path + "." + name;
        if (value.is_object())
            collect(value, key, out);
        else
            out[key] = value;
    }
}

std::map<std::string, json> leaves(const std::string& lang) {
    std::map<std::string, json> out;
    collect(load(lang), "", out);
    return out;
}

// Drops the texts so that two catalogues, or a catalogue and the key table, can be compared by
// their keys alone.
std::set<std::string> key_set(const std::map<std::string, json>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
}

// Built on the first call and shared by the tests after that. Being a set, it counts a key listed
// twice in the table once.
const std::set<std::string>& used_keys() {
    static const std::set<std::string> keys(keys::ALL_TRANSLATION_KEYS.begin(), keys::ALL_TRANSLATION_KEYS.end());
    return keys;
}

class Catalogue : public ::testing::TestWithParam<std::string> {};

TEST_P(Catalogue, HoldsExactlyTheKeysTheProgramUsesAsNonEmptyTexts) {
    const auto texts = leaves(GetParam());
    // Pins the number of distinct keys. Adding or removing a key in the table means changing this
    // number as well as the catalogues.
    EXPECT_EQ(used_keys().size(), 82u);
    // Equality works in both directions: a key without a text fails, and so does a leftover text
    // whose key is no longer in the table.
    EXPECT_EQ(key_set(texts), used_keys());
    for (const auto& [key, value] : texts) {
        // Has to be fatal, because get<std::string>() throws on a JSON value that is not a string.
        ASSERT_TRUE(value.is_string()) << key;
        const std::string s = value.get<std::string>();
        // A text made only of blanks, tabs and newlines counts as empty too.
        EXPECT_NE(s.find_first_not_of(" \t\n"), std::string::npos) << key << " is empty";
        EXPECT_FALSE(s.front() == ' ' || s.back() == ' ') << key << " has blanks at its ends; widgets add their own";
    }
}

// Texts shown where the fixed fallback has the same form keep that form, so a
// missing text never looks different from a present one.
TEST_P(Catalogue, KeepsTheFormOfTheFixedFallbacks) {
    const auto texts = leaves(GetParam());
    // rfind with position 0 can match only at the very start, so the result 0 means "begins with
    // the warning sign and a blank".
    for (const char* key : {"warnings.recording_in_progress", "warnings.processing_in_progress"})
        EXPECT_EQ(texts.at(key).get<std::string>().rfind("⚠ ", 0), 0u) << key;
    for (const char* key : {"status.listening", "status.processing", "status.resuming"}) {
        const std::string s = texts.at(key).get<std::string>();
        EXPECT_TRUE(s.ends_with("...")) << key;
        // Upper case like "RESUMING...": no lower-case letter of the three alphabets.
        EXPECT_EQ(s.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << key << ": " << s;
        // These letters take two bytes in UTF-8, so each is searched as a whole string. In the
        // byte-wise find_first_of above, "ä" (C3 A4) would also hit the C3 of a correct "Ä" (C3
        // 84).
        for (const char* lower : {"ä", "ö", "ü", "ß", "ă", "â", "î", "ș", "ț"})
            EXPECT_EQ(s.find(lower), std::string::npos) << key << ": " << s;
    }
}

// The language code doubles as the test name suffix. A further catalogue gets the two checks above
// only once its code is added here.
INSTANTIATE_TEST_SUITE_P(Shipped, Catalogue, ::testing::Values("en", "de", "ro"),
                         [](const auto& info) { return info.param; });

TEST(Catalogues, EnglishTextsAgreeWithTheDefaultsTheCodePasses) {
    const auto en = leaves("en");
    EXPECT_EQ(en.at("history.continue_recording"), keys::DEFAULT_HISTORY_CONTINUE_RECORDING);
    EXPECT_EQ(en.at("history.recording_in_progress"), keys::DEFAULT_HISTORY_RECORDING_IN_PROGRESS);
    EXPECT_EQ(en.at("status.resuming"), keys::DEFAULT_STATUS_RESUMING);
    EXPECT_EQ(en.at("warnings.processing_in_progress"), keys::DEFAULT_WARNINGS_PROCESSING_IN_PROGRESS);
    EXPECT_EQ(en.at("warnings.recording_in_progress"), keys::DEFAULT_WARNINGS_RECORDING_IN_PROGRESS);
}

TEST(Catalogues, TranslationsAreNotLeftInEnglish) {
    const auto en = leaves("en");
    // Names and loan words that read the same in every language.
    const std::set<std::string> same = {"settings.feedback", "settings.font"};
    for (const std::string lang : {"de", "ro"}) {
        for (const auto& [key, value] : leaves(lang)) {
            if (!same.count(key)) {
                EXPECT_NE(value, en.at(key)) << lang << " " << key;
            }
        }
    }
}

TEST(Catalogues, RomanianUsesCommaBelowNotCedilla) {
    // The raw file is searched, not the parsed texts, so the letters must stand in it as UTF-8
    // characters.
    const std::string text = test::read_file(get_translations_path() / "ro.json");
    for (const char* cedilla : {"ş", "ţ", "Ş", "Ţ"}) EXPECT_EQ(text.find(cedilla), std::string::npos) << cedilla;
    // The letters are there at all (a catalogue written without diacritics
    // would pass the check above).
    EXPECT_NE(text.find("ș"), std::string::npos);
    EXPECT_NE(text.find("ț"), std::string::npos);
    EXPECT_NE(text.find("ă"), std::string::npos);
}

TEST(Catalogues, GermanUsesUmlautsAndEszettNotTheirSpellingsOut) {
    const std::string text = test::read_file(get_translations_path() / "de.json");
    // Fragments of words are listed, since a bare "ue" would also hit correct German such as
    // "neue".
    for (const char* spelled :
         {"Woert", "woert", "oeffn", "aender", "Groess", "groess", "loesch", "Schluess", "fuer", "ueber", "Ueber"})
        EXPECT_EQ(text.find(spelled), std::string::npos) << spelled;
    EXPECT_NE(text.find("ö"), std::string::npos);
    EXPECT_NE(text.find("ä"), std::string::npos);
    EXPECT_NE(text.find("ü"), std::string::npos);
    EXPECT_NE(text.find("ß"), std::string::npos);
}

// Keys written out as text at a lookup, `t("main.words")` or
// `get_translator().get("main.words")`, rather than through keys::.
std::set<std::string> literal_keys(const std::string& source) {
    // The word boundary keeps at("...") from passing as t("..."). An underscore is a word
    // character, so get_translator needs its own alternative beside translator. Static, because
    // compiling the pattern again for each source file would be wasted work.
    static const std::regex lookup(R"re((?:\bt|\btranslator\(\)\.get|\bget_translator\(\)\.get)\(\s*"([^"]*)")re");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), lookup); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// Covers a blank after the bracket, a default text that must not be taken for a key, and a call
// whose name merely ends in t.
TEST(Catalogues, SourceScanFindsLiteralKeys) {
    EXPECT_EQ(literal_keys(R"(label->setText(t("main.words")); x = get_translator().get( "a.b", "d"); at("no.key"))"),
              (std::set<std::string>{"main.words", "a.b"}));
}

TEST(Catalogues, EveryKeyTheCodeLooksUpExistsInEnglish) {
    const auto en = key_set(leaves("en"));
    for (const auto& key : used_keys()) EXPECT_TRUE(en.count(key)) << key;
    const fs::path src = fs::path(TELLWISE_SOURCE_DIR) / "src";
    // Checked first because the directory iterator would otherwise throw without saying what was
    // expected.
    ASSERT_TRUE(fs::is_directory(src)) << src;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        // Headers are scanned too, since inline code can hold lookups.
        if (ext != ".cpp" && ext != ".h") continue;
        for (const auto& key : literal_keys(test::read_file(entry.path())))
            EXPECT_TRUE(en.count(key)) << entry.path() << " looks up " << key << ", which en.json lacks";
    }
}

}  // namespace
