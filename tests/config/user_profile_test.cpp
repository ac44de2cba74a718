/*
 * Exercises the stored user profile from outside: a test puts a profile.json in place or lets a
 * setter create one, then compares the getters and the raw text of the file. The fixture gives
 * each of its tests a fresh temporary home, so saves, broken files and resets do not carry over.
 * The notice list is reached through config_notices() and is not rebuilt by the fixture, so the
 * tests that inspect it clear it first. The font preset table is checked at the end without any
 * file.
 */
#include "config/user_profile.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "config/config_notices.h"
#include "config/font_presets.h"
#include "core/log_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// The file a save of the default profile writes, byte for byte.
const char* const DEFAULT_PROFILE_FILE = R"({
  "name": "",
  "created_at": "",
  "first_run_complete": false,
  "appearance": {
    "theme": "frost",
    "accent_color": "#667eea",
    "font_preset": "clean_modern"
  },
  "profession": "general",
  "language": "en",
  "messages": {
    "welcome": "Welcome back!",
    "recording": "Listening..."
  },
  "stats": {
    "words_transcribed": 0,
    "sessions": 0
  }
})";

class UserProfileTest : public ::testing::Test {
protected:
    TempDir tmp_;
    // Must stay below tmp_: members are initialised in declaration order and this one needs the
    // folder's path. Destruction runs in reverse, so the isolation ends before the folder object
    // does.
    IsolatedUser user_{tmp_.path()};
    // Spelled out by hand instead of calling get_profile_path(), so that the first test can
    // compare the two.
    fs::path file() const { return tmp_ / "home/.tellwise/profile.json"; }
};

TEST_F(UserProfileTest, WithoutAFileItIsAFirstRunWithThePlainTitleAndNothingIsWritten) {
    EXPECT_EQ(get_profile_path(), file());
    EXPECT_TRUE(is_first_run());
    EXPECT_EQ(get_window_title(), "Tellwise AI");
    EXPECT_EQ(get_welcome_message(), "Welcome back!");
    EXPECT_EQ(get_font_preset_id(), "clean_modern");
    EXPECT_EQ(get_theme(), "frost");
    EXPECT_EQ(get_user_name(), "");
    EXPECT_EQ(get_profession(), "general");
    EXPECT_EQ(get_stats().sessions, 0);
    EXPECT_EQ(get_stats().words_transcribed, 0);
    EXPECT_EQ(load_profile(), default_profile());
    // Comes after the getters and load_profile(), so a file created by one of those reads would be
    // caught here.
    EXPECT_FALSE(fs::exists(file())) << "reading must not create the profile";
}

TEST_F(UserProfileTest, SavedFileHasTheExactLayoutWithNonAsciiEscaped) {
    save_profile(default_profile());
    // The comparison covers member order, indentation and the end of the file: the expected text
    // stops at the closing brace, with no newline after it.
    EXPECT_EQ(read_file(file()), DEFAULT_PROFILE_FILE);

    Profile p = default_profile();
    p["name"] = "Zoë 👋";
    save_profile(p);
    // The raw string keeps its backslashes, so this looks for the escapes themselves and not for
    // the characters. U+1F44B lies above U+FFFF and needs a surrogate pair: less 0x10000 it is
    // 0xF44B, whose upper bits give d83d and whose lower ten bits give dc4b.
    EXPECT_NE(read_file(file()).find(R"("name": "Zo\u00eb \ud83d\udc4b",)"), std::string::npos) << read_file(file());
    EXPECT_EQ(get_user_name(), "Zoë 👋");
}

// One call of complete_setup: the four arguments, then the four values expected in the file, then
// the two texts the getters should build from the stored name.
struct SetupCase {
    const char* name;
    std::string in_name, profession, theme, font_preset;
    std::string stored_name, stored_profession, stored_theme, stored_preset;
    std::string title, welcome;
};
TELLWISE_PRINT_ROW_BY_NAME(SetupCase)

class CompleteSetup : public UserProfileTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(CompleteSetup, ChecksValuesTrimsAndCutsTheName) {
    const SetupCase& c = GetParam();
    const Profile returned = complete_setup(c.in_name, c.profession, c.theme, c.font_preset);
    const Profile p = load_profile();
    // The returned profile equals the one read back, so the checks on p below hold for both the
    // return value and the file.
    EXPECT_EQ(returned, p);
    EXPECT_EQ(p["name"], c.stored_name);
    EXPECT_EQ(p["profession"], c.stored_profession);
    EXPECT_EQ(p["appearance"]["theme"], c.stored_theme);
    EXPECT_EQ(p["appearance"]["font_preset"], c.stored_preset);
    EXPECT_EQ(p["appearance"]["accent_color"], "#667eea") << "members setup does not set are kept";
    EXPECT_EQ(p["first_run_complete"], true);
    // The time itself changes from run to run, so its shape is checked instead. regex_match must
    // cover the whole text, which rules out a zone suffix and demands exactly six digits after the
    // point.
    EXPECT_TRUE(
        std::regex_match(p["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})")))
        << p["created_at"];
    EXPECT_FALSE(is_first_run());
    EXPECT_EQ(get_window_title(), c.title);
    EXPECT_EQ(get_welcome_message(), c.welcome);
}

// Stands above the table that uses it, since objects at namespace scope in one source file are
// initialised from top to bottom.
const std::string A150(150, 'a');
const std::string A100(100, 'a');
// Here n counts copies of s, not bytes: repeat("ä", 150) is 150 characters but 300 bytes. A count
// of zero or less gives an empty text.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Values outside setup's accepted lists fall back: theme "default" becomes frost and preset
// "code_tech" becomes clean_modern, although update_profile stores that same preset as given. The
// two long names differ in bytes per character: 150 times "ä" must keep 100 characters, which are
// 200 bytes, where a cut at 100 bytes would leave 50. A blank name is stored empty and yields the
// title and greeting without a name. The row name becomes part of the test's name, so it must be
// unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, CompleteSetup,
    ::testing::Values(SetupCase{"documented_example", "  Reader  ", "general", "default", "code_tech", "Reader",
                                "general", "frost", "clean_modern", "Reader's Tellwise AI", "Welcome back, Reader!"},
                      SetupCase{"accepted_values_kept", "Ada", "developer", "dark", "accessible", "Ada", "developer",
                                "dark", "accessible", "Ada's Tellwise AI", "Welcome back, Ada!"},
                      SetupCase{"unknown_profession", "Ada", "astronaut", "light", "creative", "Ada", "general",
                                "light", "creative", "Ada's Tellwise AI", "Welcome back, Ada!"},
                      SetupCase{"values_are_case_sensitive", "Ada", "Legal", "Classic", "Professional", "Ada",
                                "general", "frost", "clean_modern", "Ada's Tellwise AI", "Welcome back, Ada!"},
                      SetupCase{"blank_name", " \t\n ", "writer", "classic", "professional", "", "writer", "classic",
                                "professional", "Tellwise AI", "Welcome back!"},
                      SetupCase{"name_of_150_characters", A150, "student", "frost", "clean_modern", A100, "student",
                                "frost", "clean_modern", A100 + "'s Tellwise AI", "Welcome back, " + A100 + "!"},
                      SetupCase{"cut_counts_characters_not_bytes", repeat("ä", 150), "medical", "frost", "clean_modern",
                                repeat("ä", 100), "medical", "frost", "clean_modern",
                                repeat("ä", 100) + "'s Tellwise AI", "Welcome back, " + repeat("ä", 100) + "!"},
                      SetupCase{"unicode_blanks_trimmed", "\u00a0\u3000Zoë 👋\u2003", "legal", "frost", "clean_modern",
                                "Zoë 👋", "legal", "frost", "clean_modern", "Zoë 👋's Tellwise AI",
                                "Welcome back, Zoë 👋!"},
                      SetupCase{"invalid_utf8_replaced_not_fatal", "Bo\xff", "general", "frost", "clean_modern",
                                "Bo\uFFFD", "general", "frost", "clean_modern", "Bo\uFFFD's Tellwise AI",
                                "Welcome back, Bo\uFFFD!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserProfileTest, SetupKeepsWhatTheFileHadAndRebuildsMissingObjects) {
    // Starts from a file that loads but has no "messages" and holds a text where the "appearance"
    // object belongs, so setup has to build both objects.
    write_file(file(), R"({"stats": {"sessions": 3, "words_transcribed": 40}, "extra": [1, 2], "appearance": "odd"})");
    const Profile p = complete_setup("Ada", "writer", "light", "creative");
    EXPECT_EQ(p["stats"]["sessions"], 3);
    EXPECT_EQ(p["extra"], Profile::parse("[1, 2]"));
    // The rebuilt object holds just the two members that setup sets. The accent color is not
    // filled in from the default profile, and "messages" below likewise gets no "recording".
    EXPECT_EQ(p["appearance"], Profile::parse(R"({"theme": "light", "font_preset": "creative"})"));
    EXPECT_EQ(p["messages"], Profile::parse(R"({"welcome": "Welcome back, Ada!"})"));
    // The file keeps its own member order; new members go to the end.
    std::vector<std::string> order;
    // Held in a variable because items() refers back to the profile. Looping over
    // load_profile().items() directly would leave the loop on a destroyed temporary before C++23.
    const Profile saved = load_profile();
    for (const auto& [k, v] : saved.items()) order.push_back(k);
    // "appearance" stays in third place although its value was replaced, and the five members
    // after it were appended by setup.
    EXPECT_EQ(order, (std::vector<std::string>{"stats", "extra", "appearance", "name", "created_at",
                                               "first_run_complete", "profession", "messages"}));
}

struct WordsCase {
    const char* name;
    // A JSON value and not an integer, so that a row can pass a wrong type. The literal picks the
    // type: 7 is an integer, 3.0 a float, "7" a text and nullptr a null.
    Profile count;
    bool counted;
};
TELLWISE_PRINT_ROW_BY_NAME(WordsCase)

class AddWords : public UserProfileTest, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(AddWords, CountsOnlyNonNegativeIntegers) {
    const WordsCase& c = GetParam();
    add_words_transcribed(c.count);
    if (!c.counted) {
        EXPECT_FALSE(fs::exists(file())) << "an ignored count must not write";
        EXPECT_EQ(get_stats().words_transcribed, 0);
        return;
    }
    // The second call works on the file the first one wrote and shows that counts add up instead
    // of replacing each other: the row with 7 ends at 14.
    add_words_transcribed(c.count);
    EXPECT_EQ(get_stats().words_transcribed, 2 * c.count.get<std::int64_t>());
    EXPECT_EQ(get_stats().sessions, 0);
}

INSTANTIATE_TEST_SUITE_P(Rules, AddWords,
                         ::testing::Values(WordsCase{"positive", 7, true}, WordsCase{"zero", 0, true},
                                           WordsCase{"negative", -5, false}, WordsCase{"fraction", 2.5, false},
                                           WordsCase{"whole_float", 3.0, false}, WordsCase{"text", "7", false},
                                           WordsCase{"boolean", true, false}, WordsCase{"null", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    std::string content;
    // Has to be the beginning of the reason, because the test searches for it directly behind the
    // opening bracket of "could not be loaded (".
    std::string problem;  // part of the notice
    bool kept = true;     // false: nothing of the user's to keep
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenCase)

class BrokenProfile : public UserProfileTest, public ::testing::WithParamInterface<BrokenCase> {
protected:
    // A copy is recognised by its prefix: rfind with position 0 can match at the start of the name
    // and nowhere else. The folder must exist, or the iterator throws, so call this after the
    // profile has been written.
    std::vector<fs::path> bad_copies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            if (entry.path().filename().string().rfind("profile.json.bad-", 0) == 0) out.push_back(entry.path());
        return out;
    }
    // Gives the first notice about the profile, or an empty text if there is none. The later check
    // for the kept copy therefore needs that news in this first entry; a second entry behind it
    // would not be seen.
    std::string notice() const {
        for (const ConfigNotice& n : config_notices().all())
            if (n.file == file()) return n.text;
        return "";
    }
};

// Runs in two halves: several reads of a broken file, which must report it and leave it alone, and
// then a save, which must set the old text aside before writing a new profile.
TEST_P(BrokenProfile, ReadsAsTheDefaultAndIsKeptAsideBeforeTheNextSaveReplacesIt) {
    const BrokenCase& c = GetParam();
    write_file(file(), c.content);
    // Notices from earlier tests in the same process would upset the counts below, so the list is
    // emptied before the first read.
    config_notices().clear();
    ScopedLogCapture capture;
    EXPECT_EQ(load_profile(), default_profile());
    EXPECT_TRUE(capture->contains("WARNING  | tellwise.profile          | Could not read profile " + file().string()));
    EXPECT_TRUE(is_first_run());
    EXPECT_EQ(get_window_title(), "Tellwise AI");
    EXPECT_EQ(read_file(file()), c.content) << "reading must leave the file alone";
    EXPECT_NE(notice().find("profile.json could not be loaded (" + c.problem), std::string::npos) << notice();
    // Taking the notices also marks them as shown, so the count after the save starts again from
    // nothing.
    EXPECT_EQ(config_notices().take_unshown().size(), 1u) << "every read reports, the user hears it once";

    increment_session();
    // The new file is built from the default profile and nothing is rescued from the broken text:
    // in the truncated row the name "Ada" does not reappear, and sessions goes from 0 to 1.
    Profile expected = default_profile();
    expected["stats"]["sessions"] = 1;
    EXPECT_EQ(read_file(file()), profile_to_json(expected));
    const auto copies = bad_copies();
    if (!c.kept) {
        EXPECT_TRUE(copies.empty());
        return;
    }
    // Stops the test here unless there is exactly one copy, since copies[0] is read next.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), c.content) << "the user's text, byte for byte";
    EXPECT_NE(notice().find("; your file was kept as " + copies[0].filename().string()), std::string::npos)
        << notice();
    EXPECT_EQ(config_notices().take_unshown().size(), 1u) << "where the text went is news";
    // The file on disk is now the valid one written by the first save, so this save must not add a
    // second copy.
    increment_session();
    EXPECT_EQ(bad_copies().size(), 1u) << "a profile that loads is replaced without a copy";
}

// The rows fail at different stages. The truncated one ends inside a member name, the array and
// the null are valid JSON but not objects, and "{} {}" starts with a complete object yet is
// refused for what follows it. The empty file is the one row that expects no copy, as it holds no
// text to keep.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenProfile,
    ::testing::Values(BrokenCase{"truncated", R"({"name": "Ada", "first_run_comp)", "parse error at line 1"},
                      BrokenCase{"empty", "", "parse error", false},
                      BrokenCase{"top_level_array", "[1, 2]", "the top level is not an object"},
                      BrokenCase{"top_level_null", "null", "the top level is not an object"},
                      BrokenCase{"not_utf8", "{\"name\": \"\xff\xfe\"}", "parse error"},
                      BrokenCase{"trailing_garbage", "{} {}", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserProfileTest, AProfileThatLoadsIsReplacedWithoutACopyOrANotice) {
    config_notices().clear();
    complete_setup("Ada", "writer", "frost", "clean_modern");
    increment_session();
    EXPECT_EQ(get_user_name(), "Ada");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        names.push_back(entry.path().filename().string());
    // Comparing the whole folder listing also shows that a save leaves no helper file beside the
    // profile.
    EXPECT_EQ(names, std::vector<std::string>{"profile.json"});
    EXPECT_TRUE(config_notices().all().empty());
}

TEST_F(UserProfileTest, GettersFallBackWhenMembersAreMissingOrOfTheWrongType) {
    // Each member is wrong in its own way: a number as name, a text as flag, a null theme, an
    // array as messages. Within "stats" one counter is a text and the other is valid, so the two
    // must be judged separately.
    write_file(file(), R"({"name": 5, "first_run_complete": "yes", "appearance": {"theme": null},
                          "messages": [], "stats": {"sessions": "many", "words_transcribed": 12}})");
    EXPECT_TRUE(is_first_run()) << "only the boolean true completes the first run";
    EXPECT_EQ(get_user_name(), "");
    EXPECT_EQ(get_window_title(), "Tellwise AI");
    EXPECT_EQ(get_theme(), "frost");
    EXPECT_EQ(get_font_preset_id(), "clean_modern");
    // With no usable "messages" object the getter has its own fallback, which differs from the
    // "Welcome back!" stored in the default profile.
    EXPECT_EQ(get_welcome_message(), "Welcome!");
    EXPECT_EQ(get_profession(), "general");
    EXPECT_EQ(get_stats().words_transcribed, 12);
    EXPECT_EQ(get_stats().sessions, 0);
    increment_session();
    // The text "many" counted as 0, so one increment gives 1, and the valid word count of 12
    // beside it survives the save.
    EXPECT_EQ(get_stats().sessions, 1);
    EXPECT_EQ(get_stats().words_transcribed, 12);
}

TEST_F(UserProfileTest, UpdateSetsDottedMembersCreatingObjectsOnTheWay) {
    save_profile(default_profile());
    // The four keys cover a member of an existing object, a top-level member, a path whose objects
    // do not exist yet, and a path that runs through the text "en" under "language".
    const Profile p = update_profile(
        {{"appearance.font_preset", "code_tech"}, {"name", "Bo"}, {"deep.er.value", 1}, {"language.sub", true}});
    EXPECT_EQ(load_profile(), p);
    EXPECT_EQ(p["appearance"]["font_preset"], "code_tech");
    EXPECT_EQ(p["appearance"]["theme"], "frost");
    EXPECT_EQ(p["name"], "Bo");
    EXPECT_EQ(p["deep"], Profile::parse(R"({"er": {"value": 1}})"));
    EXPECT_EQ(p["language"], Profile::parse(R"({"sub": true})")) << "a text on the way becomes an object";
    EXPECT_EQ(get_font_preset_id(), "code_tech");
}

TEST_F(UserProfileTest, ResetDeletesTheFileAndToleratesItsAbsence) {
    complete_setup("Ada", "writer", "frost", "clean_modern");
    reset_profile();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(is_first_run());
    // The file is already gone after the first reset, so this call meets an absent file.
    EXPECT_NO_THROW(reset_profile());
}

TEST_F(UserProfileTest, WriteErrorsReachTheCaller) {
    // A folder where the file should be: no rename can replace it, whoever runs the test.
    fs::create_directories(file() / "keep");
    write_file(file() / "keep/note.txt", "mine");
    // Reading is tolerant where writing is not: a folder in the file's place counts as no finished
    // setup and raises no error.
    EXPECT_TRUE(is_first_run());
    // std::filesystem::filesystem_error derives from std::system_error, so a failure reported by
    // either kind passes.
    EXPECT_THROW(increment_session(), std::system_error);
    EXPECT_THROW(complete_setup("Bo", "writer", "frost", "clean_modern"), std::system_error);
    EXPECT_THROW(update_profile({{"name", "Bo"}}), std::system_error);
    EXPECT_EQ(read_file(file() / "keep/note.txt"), "mine");
}

// Both functions read the whole profile, change one counter and write everything back. Without a
// common lock, one thread could write back an old value of the other's counter, and the totals
// would fall short of 40 sessions and 40 times 3 words.
TEST_F(UserProfileTest, CountersFromTwoThreadsAreNotLost) {
    std::thread a([] {
        for (int i = 0; i < 40; ++i) increment_session();
    });
    std::thread b([] {
        for (int i = 0; i < 40; ++i) add_words_transcribed(3);
    });
    a.join();
    b.join();
    EXPECT_EQ(get_stats().sessions, 40);
    EXPECT_EQ(get_stats().words_transcribed, 120);
}

TEST(FontPresets, TableOrderDefaultsAndFallbackForUnknownIds) {
    EXPECT_EQ(get_preset_ids(), (std::vector<std::string>{"clean_modern", "code_tech", "easy_reading", "classic",
                                                          "writer", "system_default"}));
    EXPECT_EQ(get_all_presets().size(), 6u);
    for (const FontPreset& p : get_all_presets()) {
        SCOPED_TRACE(std::string(p.id));
        EXPECT_EQ(p.font_size, 10);
        EXPECT_EQ(p.font_weight, 400);
        EXPECT_EQ(p.sample_text, "The quick brown fox jumps over the lazy dog.");
        EXPECT_FALSE(p.fallback_family.empty());
        // Compares addresses, so a lookup must return a reference into the table itself and not to
        // a copy.
        EXPECT_EQ(&get_preset(p.id), &p);
    }
    // An unknown id and an empty one both give a usable preset, so callers need not check the id
    // first.
    EXPECT_EQ(get_preset("unknown").name, "Clean & Modern");
    EXPECT_EQ(get_preset("").id, DEFAULT_PRESET);
    EXPECT_EQ(get_preset("easy_reading").fallback_family, "Arial");
}

}  // namespace
