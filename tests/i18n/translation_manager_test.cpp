/*
 * Runs TranslationManager against small catalogues written to a temporary folder, and finally the
 * shared translator against the shipped ones. The constructor reads both the files and the saved
 * language, so a test writes its catalogues and sets the language first, and starts the log
 * capture before construction if it checks loading messages. After that it switches languages,
 * looks up texts and compares results, callbacks and log lines. The table-driven suites share the
 * same fixture, which puts the global language setting back after each test.
 */
#include "i18n/translation_manager.h"

#include <gtest/gtest.h>

#include "config/settings_manager.h"
#include "core/log_capture.h"
#include "core/paths.h"
#include "i18n/translation_keys.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// Besides plain texts it holds a number and a nested object, so that lookups can end at something
// that is not a text.
const char* const EN = R"({
  "main": {"tap_to_speak": "Tap to speak", "only_english": "English only", "count": 3},
  "settings": {"nested": {"deep": "Deep text"}},
  "history": {"sessions": "Sessions"}
})";
// Translates a single key, which leaves the others to show the fallback to English.
const char* const DE = R"({"main": {"tap_to_speak": "Zum Sprechen klicken"}})";
const char* const RO = R"({"main": {"tap_to_speak": "Faceți clic și vorbiți"}})";

class TranslationTest : public ::testing::Test {
protected:
    // The setting is global to the process. Without saving and restoring it, the language of one
    // test would become the start language of the next.
    void SetUp() override { saved_language_ = get_settings().ui_language.get(); }
    void TearDown() override { get_settings().ui_language = saved_language_; }

    void write(const std::string& lang, const std::string& text) { write_file(dir() / (lang + ".json"), text); }
    void write_all() {
        write("en", EN);
        write("de", DE);
        write("ro", RO);
    }
    // A test that writes nothing hands the manager a place without any catalogue.
    fs::path dir() const { return tmp_ / "translations"; }
    static void start_in(const std::string& lang) { get_settings().ui_language = lang; }

    // Declared before user_, which is built from its path. Destruction runs the other way round,
    // so the folder outlives the isolated user.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    std::string saved_language_;
};

struct LookupCase {
    const char* name;
    std::string language, key;
    // No value means get() is called without a default; an empty string is a default in its own
    // right.
    std::optional<std::string> default_text;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(LookupCase)

class Lookup : public TranslationTest, public ::testing::WithParamInterface<LookupCase> {};

// The order is the current language, then English, then the default passed in, then a readable
// form of the key's last part. That form turns underscores into blanks and capitalises each word,
// lowering the rest: "main.press_hot_KEY" gives "Press Hot Key".
TEST_P(Lookup, FollowsTheFallbackChain) {
    const LookupCase& c = GetParam();
    write_all();
    TranslationManager tm(dir());
    ASSERT_TRUE(tm.set_language(c.language));
    if (c.default_text)
        EXPECT_EQ(tm.get(c.key, *c.default_text), c.expected);
    else
        EXPECT_EQ(tm.get(c.key), c.expected);
}

// Only a text counts as found. "settings.nested" ends at an object and "main.count" at the number
// 3, so both fall through to the key and give "Nested" and "Count". The default in the "ro" row
// differs from the catalogue text, which shows that a default does not override a translation.
INSTANTIATE_TEST_SUITE_P(
    Chain, Lookup,
    ::testing::Values(
        LookupCase{"current_language", "de", "main.tap_to_speak", std::nullopt, "Zum Sprechen klicken"},
        LookupCase{"current_language_beats_default", "ro", "main.tap_to_speak", "Speak", "Faceți clic și vorbiți"},
        LookupCase{"missing_in_german_gives_english", "de", "main.only_english", std::nullopt, "English only"},
        LookupCase{"three_parts", "de", "settings.nested.deep", std::nullopt, "Deep text"},
        LookupCase{"missing_everywhere_gives_default", "de", "status.resuming", "RESUMING...", "RESUMING..."},
        LookupCase{"empty_default_is_a_default", "en", "main.nothing", "", ""},
        LookupCase{"missing_everywhere_gives_readable_key", "de", "main.press_hot_KEY", std::nullopt, "Press Hot Key"},
        LookupCase{"digits_stay", "en", "help.getting_started_1", std::nullopt, "Getting Started 1"},
        LookupCase{"bare_section_is_missing", "en", "settings", std::nullopt, "Settings"},
        LookupCase{"path_ending_at_an_object_is_missing", "en", "settings.nested", std::nullopt, "Nested"},
        LookupCase{"path_ending_at_a_number_is_missing", "en", "main.count", std::nullopt, "Count"},
        LookupCase{"path_through_a_text_is_missing", "en", "main.tap_to_speak.more", std::nullopt, "More"},
        LookupCase{"key_without_dots", "en", "single", std::nullopt, "Single"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslationTest, WithoutCataloguesTextsComeFromDefaultsAndKeys) {
    // Must exist before the manager, because the warnings about missing files are logged while it
    // is constructed.
    ScopedLogCapture capture;
    TranslationManager tm(dir());
    EXPECT_EQ(tm.get(keys::HISTORY_SESSIONS), "Sessions");
    EXPECT_EQ(tm.get(keys::STATUS_RESUMING, keys::DEFAULT_STATUS_RESUMING), "RESUMING...");
    // The capitals prove that the text was made from the key; the English catalogue above has "Tap
    // to speak".
    EXPECT_EQ(tm.get(keys::MAIN_TAP_TO_SPEAK), "Tap To Speak");
    EXPECT_TRUE(tm.get_available_languages().empty());
    EXPECT_TRUE(tm.get_all_keys().empty());
    // Even English is refused when its catalogue has not been loaded.
    EXPECT_FALSE(tm.set_language("en"));
    for (const char* lang : {"en", "de", "ro"})
        EXPECT_TRUE(capture->contains("WARNING  | tellwise.i18n             | Translation file not found: " +
                                      (dir() / (std::string(lang) + ".json")).string()))
            << lang;
    EXPECT_TRUE(capture->contains("WARNING  | tellwise.i18n             | English fallback translation not loaded!"));
}

TEST_F(TranslationTest, WithOnlyEnglishOtherLanguagesAreRefused) {
    write("en", EN);
    TranslationManager tm(dir());
    // Started after construction, so the warning found below comes from set_language and not from
    // loading.
    ScopedLogCapture capture;
    EXPECT_FALSE(tm.set_language("de"));
    EXPECT_TRUE(capture->contains("WARNING  | tellwise.i18n             | Translation not loaded: de"));
    EXPECT_EQ(tm.current_language(), "en");
    const auto available = tm.get_available_languages();
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0].code, "en");
    EXPECT_EQ(available[0].native_name, "English");
    EXPECT_EQ(available[0].flag, "🇬🇧");
}

TEST_F(TranslationTest, UnsupportedLanguageIsRefused) {
    write_all();
    // The file exists and is valid, so the refusal depends on the supported languages and not on
    // what lies in the folder.
    write("fr", R"({"main": {"tap_to_speak": "Touchez pour parler"}})");
    TranslationManager tm(dir());
    ScopedLogCapture capture;
    EXPECT_FALSE(tm.set_language("fr"));
    EXPECT_TRUE(capture->contains("WARNING  | tellwise.i18n             | Language not supported: fr"));
    EXPECT_EQ(tm.get("main.tap_to_speak"), "Tap to speak");
}

struct BrokenCase {
    const char* name;
    std::string content;
    // Only the start of the message is compared for syntax errors; the parser's own wording after
    // it is left open.
    std::string logged;  // after "ERROR    | tellwise.i18n             | "
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenCase)

class BrokenCatalogue : public TranslationTest, public ::testing::WithParamInterface<BrokenCase> {};

// The broken German file sits between two good ones, so the test shows that loading goes on after
// an error and that the order en, ro is kept.
TEST_P(BrokenCatalogue, IsLoggedAndLeftOutWhileTheOthersLoad) {
    write("en", EN);
    write("de", GetParam().content);
    write("ro", RO);
    ScopedLogCapture capture;
    TranslationManager tm(dir());
    EXPECT_TRUE(capture->contains("ERROR    | tellwise.i18n             | " + GetParam().logged));
    const auto available = tm.get_available_languages();
    ASSERT_EQ(available.size(), 2u);
    EXPECT_EQ(available[0].code, "en");
    EXPECT_EQ(available[1].code, "ro");
    EXPECT_FALSE(tm.set_language("de"));
    EXPECT_TRUE(tm.set_language("ro"));
}

// The byte C4 opens a two-byte UTF-8 sequence, but a quote follows it, so the parser rejects the
// text. The array is valid JSON and passes the parser, which is why it needs a check and a message
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenCatalogue,
    ::testing::Values(BrokenCase{"syntax_error", R"({"main": {"tap_to_speak": "Zum)", "JSON error in de.json: "},
                      BrokenCase{"empty_file", "", "JSON error in de.json: "},
                      BrokenCase{"not_utf8", "{\"main\": {\"x\": \"\xc4\"}}", "JSON error in de.json: "},
                      BrokenCase{"top_level_array", R"([{"main": {}}])",
                                 "Error loading de.json: the catalogue is not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty object counts as loaded, hence two available languages, yet it triggers the same
// warning as a missing English file.
TEST_F(TranslationTest, EmptyEnglishCatalogueLoadsButIsNoFallback) {
    write("en", "{}");
    write("de", DE);
    ScopedLogCapture capture;
    TranslationManager tm(dir());
    EXPECT_TRUE(capture->contains("English fallback translation not loaded!"));
    EXPECT_EQ(tm.get_available_languages().size(), 2u);
    ASSERT_TRUE(tm.set_language("de"));
    // Made from the key "only_english"; a text from the usual English catalogue would read
    // "English only".
    EXPECT_EQ(tm.get("main.only_english"), "Only English");
}

struct StartCase {
    const char* name;
    std::string saved;
    bool german_present;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(StartCase)

class StartLanguage : public TranslationTest, public ::testing::WithParamInterface<StartCase> {};

// The saved language is used only if it is supported and its catalogue loaded; otherwise the
// manager starts in English.
TEST_P(StartLanguage, ComesFromTheSettingWhenItsCatalogueLoaded) {
    const StartCase& c = GetParam();
    write("en", EN);
    if (c.german_present) write("de", DE);
    // Has to come before the manager, which reads the setting in its constructor.
    start_in(c.saved);
    ScopedLogCapture capture;
    TranslationManager tm(dir());
    EXPECT_EQ(tm.current_language(), c.expected);
    // The line must appear exactly when the saved language was taken. For the empty setting the
    // searched text ends after "language: ", so a line naming any language at all would fail the
    // row.
    EXPECT_EQ(capture->contains("DEBUG    | tellwise.i18n             | Loaded saved language: " + c.saved),
              c.saved == c.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, StartLanguage,
                         ::testing::Values(StartCase{"german", "de", true, "de"},
                                           StartCase{"french_is_not_offered", "fr", true, "en"},
                                           StartCase{"german_without_catalogue", "de", false, "en"},
                                           StartCase{"empty_setting", "", true, "en"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslationTest, LanguageChangeCallsEveryCallbackOnceInOrderDespiteErrors) {
    write_all();
    TranslationManager tm(dir());
    std::vector<std::string> calls;
    // Only the addresses matter, as identities of the owners; the values are never read.
    int owners[4];
    tm.register_callback(&owners[0], [&] { calls.push_back("a"); });
    tm.register_callback(&owners[1], [&] {
        calls.push_back("b");
        // Thrown from the middle callback, so that "c" in the expected calls proves the round goes
        // on after an error.
        throw std::runtime_error("widget gone");
    });
    tm.register_callback(&owners[2], [&] { calls.push_back("c"); });
    tm.register_callback(&owners[0], [&] { calls.push_back("a again"); });  // same owner: ignored
    tm.unregister_callback(&owners[3]);                                     // never registered: ignored

    ScopedLogCapture capture;
    EXPECT_TRUE(tm.set_language("de"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(capture->contains("INFO     | tellwise.i18n             | Language changed: en -> de"));
    EXPECT_TRUE(
        capture->contains("ERROR    | tellwise.i18n             | Error in language change callback: widget gone"));
    EXPECT_EQ(tm.current_language(), "de");
    EXPECT_EQ(tm.current_language_name(), "German");
    EXPECT_EQ(tm.current_language_native(), "Deutsch");
    EXPECT_EQ(tm.current_language_flag(), "🇩🇪");

    calls.clear();
    EXPECT_TRUE(tm.set_language("de")) << "already current: true, and nobody is called";
    EXPECT_TRUE(calls.empty());

    // Callback "b" has to vanish from the next round while the others keep their order.
    tm.unregister_callback(&owners[1]);
    EXPECT_TRUE(tm.set_language("en"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

// The list of callbacks changes while it is being worked through. In the first change, second is
// removed before its turn and must not run, since its widget may be gone, and third is added too
// late to take part. In the next change only third is left.
TEST_F(TranslationTest, ACallbackMayUnregisterOwnersWhileTheChangeRuns) {
    write_all();
    TranslationManager tm(dir());
    std::vector<std::string> calls;
    int first = 0, second = 0, third = 0;
    tm.register_callback(&first, [&] {
        calls.push_back("first");
        tm.unregister_callback(&first);   // itself
        tm.unregister_callback(&second);  // a widget it destroyed
        tm.register_callback(&third, [&] { calls.push_back("third"); });
    });
    tm.register_callback(&second, [&] { calls.push_back("second"); });
    EXPECT_TRUE(tm.set_language("ro"));
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    calls.clear();
    EXPECT_TRUE(tm.set_language("en"));
    EXPECT_EQ(calls, std::vector<std::string>{"third"});
}

// The number main.count is listed although get() treats it as missing. The filter is a plain
// prefix of the whole key, not a section name: "main.t" selects main.tap_to_speak.
TEST_F(TranslationTest, AllKeysListsEnglishLeavesSortedAndFiltered) {
    write_all();
    TranslationManager tm(dir());
    EXPECT_EQ(tm.get_all_keys(), (std::vector<std::string>{"history.sessions", "main.count", "main.only_english",
                                                           "main.tap_to_speak", "settings.nested.deep"}));
    EXPECT_EQ(tm.get_all_keys("main.t"), std::vector<std::string>{"main.tap_to_speak"});
    EXPECT_TRUE(tm.get_all_keys("nothing").empty());
}

TEST_F(TranslationTest, ReloadReadsTheFilesAgainKeepsTheLanguageAndNotifies) {
    write_all();
    TranslationManager tm(dir());
    ASSERT_TRUE(tm.set_language("de"));
    int calls = 0;
    // The counter's address serves as the owner key.
    tm.register_callback(&calls, [&] { ++calls; });
    write("de", R"({"main": {"tap_to_speak": "Klicken und sprechen"}})");
    tm.reload_translations();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tm.current_language(), "de");
    EXPECT_EQ(tm.get("main.tap_to_speak"), "Klicken und sprechen");

    // With its file gone, the language stays selected but its old texts are dropped, so lookups
    // fall back to English.
    fs::remove(dir() / "de.json");
    tm.reload_translations();
    EXPECT_EQ(tm.current_language(), "de");
    EXPECT_EQ(tm.get("main.tap_to_speak"), "Tap to speak") << "the current language lost its catalogue";
}

// No catalogue is written here, so flags and names do not depend on loaded files. An unknown code
// is shown as itself behind a globe.
TEST_F(TranslationTest, LanguageDisplayUsesFlagAndOwnName) {
    TranslationManager tm(dir());
    EXPECT_EQ(tm.get_language_display("de"), "🇩🇪 Deutsch");
    EXPECT_EQ(tm.get_language_display("ro"), "🇷🇴 Română");
    EXPECT_EQ(tm.get_language_display("fr"), "🌐 fr");
}

// The free functions act on this one shared instance, which lives on after the test.
TEST_F(TranslationTest, SharedTranslatorServesTheShippedCatalogues) {
    TranslationManager& shared = get_translator();
    EXPECT_EQ(&shared, &get_translator());
    EXPECT_EQ(shared.translations_dir(), get_translations_path());
    ASSERT_TRUE(set_language("de"));
    EXPECT_EQ(current_language(), "de");
    EXPECT_EQ(t(keys::SIDEBAR_SETTINGS), "Einstellungen");
    EXPECT_EQ(t("main.no_such_key", "fallback"), "fallback");
    // Also leaves the shared translator in English for whatever runs later in the same process.
    ASSERT_TRUE(set_language("en"));
    EXPECT_EQ(t(keys::SIDEBAR_SETTINGS), "Settings");
    EXPECT_EQ(get_available_languages().size(), 3u);
}

}  // namespace
