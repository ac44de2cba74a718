/*
 * Tests how settings are loaded from and saved to a YAML file, mostly with a new store on a file
 * in a temporary folder. Loading creates a missing file but leaves an existing one alone, and a
 * value that can't be used falls back to its default. The first save over text that could not be
 * fully read keeps a copy of it and says so in the process-wide notices and the log. Further tests
 * cover quoting, failing writes, parallel saves and a process killed while saving; the last one
 * uses the store shared by the whole process.
 */
#include "config/settings_manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <regex>
#include <thread>

#include "config/config_notices.h"
#include "core/log_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// The file a first start writes, byte for byte.
const char* const DEFAULT_FILE =
    "add_trailing_space: true\n"
    "ai_prompting_auto_detect: true\n"
    "ai_prompting_auto_structure: true\n"
    "ai_prompting_enabled: false\n"
    "ai_prompting_mode: normal\n"
    "ai_prompting_remove_fillers: true\n"
    "appearance_animations: true\n"
    "appearance_compact_mode: false\n"
    "appearance_skin: default\n"
    "appearance_window_opacity: 1.0\n"
    "audio_device: null\n"
    "auto_capitalize: true\n"
    "auto_punctuation: false\n"
    "first_run_complete: false\n"
    "font_family: Segoe UI\n"
    "font_size: 12\n"
    "font_transcript_family: Consolas\n"
    "font_transcript_size: 14\n"
    "max_recording_seconds: 0\n"
    "min_silence_ms: 60000\n"
    "min_speech_ms: 250\n"
    "ollama_url: http://localhost:11434\n"
    "paste_delay: 0.05\n"
    "postprocess_clean_foreign_chars: true\n"
    "postprocess_enhance_punctuation: true\n"
    "postprocess_remove_repetitions: true\n"
    "preserve_clipboard: true\n"
    "punctuation_model: llama3.2\n"
    "recording_auto_save: true\n"
    "recording_chunk_seconds: 30\n"
    "recording_max_duration_minutes: 0\n"
    "recording_show_chunk_notifications: false\n"
    "sample_rate: 16000\n"
    "show_notifications: true\n"
    "skip_wizard: false\n"
    "start_minimized: false\n"
    "sync_device_id: ''\n"
    "sync_enabled: false\n"
    "theme_id: default_dark\n"
    "theme_mode: dark\n"
    "toggle_hotkey: ctrl+shift+v\n"
    "total_recording_seconds: 0.0\n"
    "total_transcriptions: 0\n"
    "total_words_transcribed: 0\n"
    "ui_language: en\n"
    "ui_skin: default\n"
    "vad_threshold: 0.5\n"
    "voice_commands: false\n"
    "whisper_beam_size: 1\n"
    "whisper_device: cpu\n"
    "whisper_initial_prompt: ''\n"
    "whisper_language: ''\n"
    "whisper_model: base\n"
    "whisper_temperature: 0.0\n"
    "whisper_vad_min_silence_ms: 600\n"
    "whisper_vad_speech_pad_ms: 200\n"
    "whisper_vad_threshold: 0.5\n"
    "window_height: 680\n"
    "window_width: 440\n"
    "window_x: 100\n"
    "window_y: 100\n";

TEST(SettingsStore, FirstStartCreatesTheFolderAndACompleteDefaultFile) {
    TempDir t;
    const fs::path file = t / "appdata/Bravik/Tellwise/settings.yaml";
    SettingsManager store(file);
    TellwiseSettings& s = store.load();
    // No save() has run yet, so load() itself must have created the parent folders and written the
    // file.
    EXPECT_EQ(read_file(file), DEFAULT_FILE);
    EXPECT_EQ(s.whisper_model, "base");
    EXPECT_EQ(s.audio_device, std::nullopt);
    EXPECT_EQ(s.ollama_url, "http://localhost:11434");
}

// One file content and what must come out of loading it. The check is a plain function pointer, so
// a row can use expect_defaults or a lambda without captures.
struct LoadCase {
    const char* name;
    std::string content;
    void (*check)(const TellwiseSettings&);
};
TELLWISE_PRINT_ROW_BY_NAME(LoadCase)

void expect_defaults(const TellwiseSettings& s) {
    // Comparing the YAML text covers all written fields at once, so a new setting or a changed
    // default has to be entered in DEFAULT_FILE too.
    EXPECT_EQ(settings_to_yaml(s), DEFAULT_FILE);
}

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, FollowsTheLoadRules) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    write_file(file, GetParam().content);
    SettingsManager store(file);
    GetParam().check(store.load());
    // This holds for broken and empty files as well: a load may write only where there is no file
    // yet.
    EXPECT_EQ(read_file(file), GetParam().content) << "the load changed the file";
    store.save();  // the next save writes every field
    // A second store has to read from disk, so the comparison shows what the save really wrote and
    // not what the first store still has in memory.
    SettingsManager again(file);
    EXPECT_EQ(settings_to_yaml(again.load()), settings_to_yaml(store.load()));
    EXPECT_EQ(read_file(file), settings_to_yaml(store.load()));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsLoad,
    ::testing::Values(
        LoadCase{"one_key", "whisper_model: small\n",
                 [](const TellwiseSettings& s) {
                     EXPECT_EQ(s.whisper_model, "small");
                     // A default record with only this field changed: equal YAML shows that the
                     // keys absent from the file took their defaults.
                     TellwiseSettings d;
                     d.whisper_model = "small";
                     EXPECT_EQ(settings_to_yaml(s), settings_to_yaml(d));
                 }},
        LoadCase{"unknown_key_dropped", "whisper_model: tiny\nretro_mode: true\n",
                 [](const TellwiseSettings& s) {
                     EXPECT_EQ(s.whisper_model, "tiny");
                     // An unknown key is not carried along, so the next save drops it from the
                     // file.
                     EXPECT_EQ(settings_to_yaml(s).find("retro_mode"), std::string::npos);
                 }},
        LoadCase{"broken_yaml", "whisper_model: [small\n  ui_skin: : :\n", expect_defaults},
        LoadCase{"top_level_list", "- whisper_model\n- small\n", expect_defaults},
        LoadCase{"top_level_scalar", "just text\n", expect_defaults},
        LoadCase{"empty_file", "", expect_defaults},
        LoadCase{"only_comments", "# nothing here\n", expect_defaults},
        LoadCase{"wrong_types_fall_back_per_field",
                 "sample_rate: fast\nwhisper_model: 123\nauto_capitalize: maybe\npaste_delay: [1]\n"
                 "audio_device: two\nui_skin: frost\n",
                 [](const TellwiseSettings& s) {
                     EXPECT_EQ(s.sample_rate, 16000);
                     // An unquoted 123 is a number in YAML, and a text field doesn't accept it;
                     // compare the quoted "123" in the next row, which is kept.
                     EXPECT_EQ(s.whisper_model, "base");
                     EXPECT_EQ(s.auto_capitalize, true);
                     EXPECT_EQ(s.paste_delay, 0.05);
                     EXPECT_EQ(s.audio_device, std::nullopt);
                     EXPECT_EQ(s.ui_skin, "frost");  // the good values stay
                 }},
        LoadCase{"values_as_other_tools_write_them",
                 "audio_device: 3\npaste_delay: 1\nwhisper_language: 'no'\nsync_device_id: \"123\"\n"
                 "window_x: -20\nfirst_run_complete: True\nvad_threshold: .25\ntotal_recording_seconds: 1.5e+3\n"
                 "font_family: \"Gr\\xFC\\xDFe \\U0001F44B\"\n",
                 [](const TellwiseSettings& s) {
                     EXPECT_EQ(s.audio_device, std::optional<std::int64_t>(3));
                     // A whole number is accepted for a field that holds a fraction: 1 becomes
                     // 1.0.
                     EXPECT_EQ(s.paste_delay, 1.0);
                     // The quotes matter: a plain no is a boolean to YAML 1.1 readers.
                     EXPECT_EQ(s.whisper_language, "no");
                     EXPECT_EQ(s.sync_device_id, "123");
                     EXPECT_EQ(s.window_x, -20);
                     EXPECT_EQ(s.first_run_complete, true);
                     EXPECT_EQ(s.vad_threshold, 0.25);
                     EXPECT_EQ(s.total_recording_seconds, 1500.0);
                     // The doubled backslashes put YAML escapes into the file, not the characters
                     // themselves. The loader has to turn \xFC into the code point U+00FC and
                     // store it as UTF-8.
                     EXPECT_EQ(s.font_family, "Grüße 👋");
                 }},
        LoadCase{"explicit_null_and_empty_device", "audio_device:\nmin_speech_ms: 100\n",
                 [](const TellwiseSettings& s) {
                     // A key with nothing after its colon is null in YAML, which this field takes
                     // as "no device" and not as a wrong type.
                     EXPECT_EQ(s.audio_device, std::nullopt);
                     EXPECT_EQ(s.min_speech_ms, 100);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsStore, WrongTypeIsLogged) {
    TempDir t;
    write_file(t / "settings.yaml", "sample_rate: fast\n");
    testing::internal::CaptureStderr();  // no log outputs set up: warnings go to stderr
    SettingsManager store(t / "settings.yaml");
    store.load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Setting 'sample_rate' on line 1 has a value of the wrong type (fast); using the default 16000"),
              std::string::npos)
        << err;
}

// The copies a save kept beside `file`, by name.
std::vector<fs::path> bad_copies(const fs::path& file) {
    // The search for the prefix is limited to position 0, so settings.yaml itself doesn't match.
    // The directory order is unspecified; a caller that compares several copies has to sort them.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".bad-", 0) == 0)
            out.push_back(entry.path());
    return out;
}

// Returns the current notice for the file whether or not it has been shown, or an empty string if
// there is none.
std::string notice_of(const fs::path& file) {
    for (const ConfigNotice& n : config_notices().all())
        if (n.file == file) return n.text;
    return "";
}

// One file content and what the user must be told about it. An empty notice_at_load demands that
// there is no notice, while an empty log_at_load just skips the log check.
struct KeepCase {
    const char* name;
    std::string content;
    bool kept;                   // a copy is made before the first save replaces the file
    std::string notice_at_load;  // part of the notice after the load ("" = none)
    std::string log_at_load;     // part of a log line of the load
    void (*check)(const TellwiseSettings&);
};
TELLWISE_PRINT_ROW_BY_NAME(KeepCase)

class SettingsKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(SettingsKeep, TheUsersTextSurvivesTheFirstSave) {
    const KeepCase& c = GetParam();
    TempDir t;
    const fs::path file = t / "settings.yaml";
    write_file(file, c.content);
    // The notices are shared by the whole process, so those left by earlier tests have to go
    // first.
    config_notices().clear();
    // Has to be in place before the load, whose log lines are checked below.
    ScopedLogCapture log;
    SettingsManager store(file);
    c.check(store.load());
    EXPECT_EQ(read_file(file), c.content) << "the load changed the file";
    EXPECT_TRUE(bad_copies(file).empty()) << "nothing is copied before a save";
    if (!c.log_at_load.empty()) {
        EXPECT_TRUE(log->contains(c.log_at_load)) << c.log_at_load;
    }
    if (c.notice_at_load.empty()) {
        EXPECT_EQ(notice_of(file), "");
    } else {
        EXPECT_NE(notice_of(file).find(c.notice_at_load), std::string::npos) << notice_of(file);
    }

    // A change made after the load must reach the file together with the values that were read.
    store.settings().ui_skin = "frost";
    store.save();
    EXPECT_EQ(read_file(file), settings_to_yaml(store.load())) << "the save writes the record";
    const auto copies = bad_copies(file);
    // A readable or empty file is replaced without a copy, and the checks below would have nothing
    // to look at.
    if (!c.kept) {
        EXPECT_TRUE(copies.empty());
        return;
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), c.content) << "the copy holds the user's text byte for byte";
    // The name ends in a stamp of eight digits, a hyphen and six digits. The whole name must
    // match, so a lone copy carries nothing after the stamp.
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(settings\.yaml\.bad-\d{8}-\d{6})")))
        << copies[0];
    // The save extends the notice with the bare file name of the copy, while the log line gives
    // its full path.
    EXPECT_NE(notice_of(file).find("kept as " + copies[0].filename().string()), std::string::npos) << notice_of(file);
    EXPECT_TRUE(log->contains("kept as " + copies[0].string()));

    // By now the file holds what the store wrote itself, so there is no user text left to keep.
    store.save();
    EXPECT_EQ(bad_copies(file).size(), 1u) << "only the first save keeps a copy";
}

// A copy is due when the text can't be parsed, isn't a mapping or has a value of the wrong type.
// An unknown key alone is no reason for one, although the save drops it.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsKeep,
    ::testing::Values(
        KeepCase{"broken_yaml", "whisper_model: [small\n  ui_skin: : :\n", true,
                 "settings.yaml could not be loaded (not valid YAML: yaml-cpp: error at line 2", "could not be loaded", expect_defaults},
        KeepCase{"truncated_quote", "whisper_model: small\nui_language: \"de", true, "could not be loaded",
                 "error at line 2", expect_defaults},
        KeepCase{"top_level_list", "- whisper_model\n- small\n", true, "the top level is not a mapping", "",
                 expect_defaults},
        KeepCase{"wrong_type_keeps_the_other_values", "whisper_model: small\n# pause\nmin_silence_ms: 1500ms\n", true,
                 "settings.yaml: min_silence_ms on line 3 ('1500ms') is not valid; using the default 60000",
                 "Setting 'min_silence_ms' on line 3 has a value of the wrong type (1500ms); using the default 60000",
                 [](const TellwiseSettings& s) {
                     EXPECT_EQ(s.whisper_model, "small");
                     EXPECT_EQ(s.min_silence_ms, 60000);
                 }},
        KeepCase{"two_wrong_types", "sample_rate: fast\nauto_capitalize: maybe\n", true,
                 "sample_rate on line 1 ('fast'), auto_capitalize on line 2 ('maybe') are not valid; using the defaults", "",
                 [](const TellwiseSettings& s) { EXPECT_EQ(s.sample_rate, 16000); }},
        KeepCase{"good_file_no_copy", "whisper_model: tiny\nretro_mode: true\n", false, "", "",
                 [](const TellwiseSettings& s) { EXPECT_EQ(s.whisper_model, "tiny"); }},
        KeepCase{"empty_file_no_copy", "", false, "", "", expect_defaults}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no load() before this save, so the store can't rely on an earlier read to know that the
// file is broken; save() has to find out itself.
TEST(SettingsStore, ASaveOfAGivenRecordStillKeepsTheFileNobodyRead) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    const std::string broken = "whisper_model: {small\n";
    write_file(file, broken);
    SettingsManager store(file);
    TellwiseSettings record;
    record.whisper_model = "medium";
    store.save(record);
    EXPECT_EQ(SettingsManager(file).load().whisper_model, "medium");
    const auto copies = bad_copies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), broken);
}

// The stamp in the name only counts seconds, so saves in quick succession would get the same name
// unless the store picks another one.
TEST(SettingsStore, ABadCopyNeverOverwritesAnEarlierOne) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    for (const std::string broken : {"a: [1\n", "b: {2\n", "c: [3\n"}) {
        write_file(file, broken);
        // A new store each round makes each save a first save, over a file that has just been
        // broken again.
        SettingsManager store(file);
        store.save();
    }
    std::vector<std::string> kept;
    for (const auto& copy : bad_copies(file)) kept.push_back(read_file(copy));
    // Sorted because the order in which the copies are found is not defined.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"a: [1\n", "b: {2\n", "c: [3\n"})) << "three saves within a second";
}

TEST(SettingsStore, EveryFieldRoundTripsIncludingTextsThatNeedQuoting) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    TellwiseSettings s;
    s.first_run_complete = true;
    s.audio_device = 7;
    s.window_x = -5;
    s.vad_threshold = 0.123456789;
    s.paste_delay = 1e-5;
    s.total_recording_seconds = 1e16;
    s.whisper_language = "no";               // would read as a boolean
    // Unquoted, the space and # would start a comment and cut the text off after "It's:".
    s.whisper_initial_prompt = "It's: #1, \"quoted\" - and more";
    s.punctuation_model = "123";             // would read as a number
    // Must come back as the text "null", not as an empty value.
    s.theme_mode = "null";
    s.font_family = "Grüße 👋 Ünïcödé";
    // The line break and the tab have to survive, which a plain one-line value can't do.
    s.font_transcript_family = "line one\nline two\ttab";
    // Unquoted, this would read as a list item.
    s.toggle_hotkey = "- dash";
    s.sync_device_id = "2026-12-15";         // would read as a date
    // YAML strips the spaces around an unquoted value.
    s.ai_prompting_mode = " padded ";
    s.theme_id = "ends with colon:";
    // Needs quotes as well, since a key with nothing after it reads as null.
    s.ui_language = "";
    SettingsManager store(file);
    store.save(s);
    SettingsManager again(file);
    EXPECT_EQ(settings_to_yaml(again.load()), settings_to_yaml(s));
    EXPECT_EQ(again.load().font_family, "Grüße 👋 Ünïcödé");
    EXPECT_EQ(again.load().whisper_language, "no");

    const std::string text = read_file(file);
    // The ".0" and the signed exponent are needed: PyYAML reads 1e-05 as text, not as a number.
    EXPECT_NE(text.find("paste_delay: 1.0e-05\n"), std::string::npos);
    EXPECT_NE(text.find("total_recording_seconds: 1.0e+16\n"), std::string::npos);
    // Code points up to FF are written as \x with two digits, the emoji U+1F44B as \U with eight.
    EXPECT_NE(text.find("font_family: \"Gr\\xFC\\xDFe \\U0001F44B \\xDCn\\xEFc\\xF6d\\xE9\"\n"), std::string::npos);
    EXPECT_NE(text.find("whisper_language: 'no'\n"), std::string::npos);
    EXPECT_NE(text.find("audio_device: 7\n"), std::string::npos);
    // The bytes are taken as unsigned because, where char is signed, those from 0x80 up would be
    // negative and pass.
    for (unsigned char c : text) EXPECT_LT(c, 0x80) << "non-ASCII byte in the file";
}

TEST(SettingsStore, OtherYamlToolsReadTheFileAsWeMeantIt) {
    // A trial import tells a missing PyYAML, which skips the test, from a file that PyYAML can't
    // read, which fails it.
    if (run_process({SYSTEM_PYTHON, "-c", "import yaml"}).exit_code != 0)
        GTEST_SKIP() << "PyYAML for " << SYSTEM_PYTHON << " (Debian package python3-yaml) is missing";
    TempDir t;
    TellwiseSettings s;
    s.whisper_language = "no";
    s.punctuation_model = "123";
    s.font_family = "Grüße 👋";
    s.whisper_initial_prompt = "It's: #1";
    s.sync_device_id = "2026-12-15";
    s.paste_delay = 1e-5;
    s.audio_device = 2;
    SettingsManager(t / "s.yaml").save(s);
    // Printing as JSON shows the types as well as the values. An unquoted no would come out as
    // false, and an unquoted 2026-12-15 would become a date, which json.dumps refuses.
    ProcessResult r = run_process(
        {SYSTEM_PYTHON, "-c",
         "import yaml, sys, json; d = yaml.safe_load(open(sys.argv[1], encoding='utf-8'));"
         "print(json.dumps([d[k] for k in ['whisper_language','punctuation_model','font_family',"
         "'whisper_initial_prompt','sync_device_id','paste_delay','audio_device','whisper_temperature',"
         "'first_run_complete']], ensure_ascii=True))",
         (t / "s.yaml").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // JSON limited to ASCII writes the emoji as the surrogate pair d83d dc4b. The last two values
    // were not set above and show the defaults.
    EXPECT_EQ(r.out, "[\"no\", \"123\", \"Gr\\u00fc\\u00dfe \\ud83d\\udc4b\", \"It's: #1\", \"2026-12-15\", 1e-05, 2, 0.0, false]\n");
}

TEST(SettingsStore, AFailingWriteReachesTheCallerAndKeepsTheRecord) {
    TempDir t;
    // A plain file where a folder is needed makes the write fail even for root, which file
    // permissions would not.
    write_file(t / "blocker", "");
    SettingsManager store(t / "blocker/settings.yaml");  // parent is a file
    TellwiseSettings& s = store.load();                  // defaults in memory
    s.whisper_model = "medium";
    EXPECT_THROW(store.save(), std::system_error);
    // The caller's change stays in memory, so a later save can still write it.
    EXPECT_EQ(s.whisper_model, "medium");
}

TEST(SettingsStore, ConcurrentSavesNeverInterleave) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    SettingsManager store(file);
    TellwiseSettings& s = store.load();
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 50; ++i) {
                // The factor keeps the threads' values apart: thread 0 writes 0 to 49, thread 3
                // writes 3000 to 3049.
                s.total_transcriptions = k * 1000 + i;
                store.save();
            }
        });
    }
    for (auto& th : threads) th.join();
    SettingsManager again(file);
    EXPECT_EQ(read_file(file), settings_to_yaml(again.load()));
    // The thread that assigned last also saves after that, so the file must end with its value. A
    // save that copied the record before waiting its turn could put an older one back.
    EXPECT_EQ(again.load().total_transcriptions, s.total_transcriptions.get());
}

TEST(SettingsStore, KillDuringSaveNeverLeavesAPartialFile) {
    TempDir t;
    const fs::path file = t / "appdata/Bravik/Tellwise/settings.yaml";
    // A fixed seed gives the same series of delays, 0 to 30 ms, in each run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        // The file stays from round to round, so only the first round begins without one.
        ChildProcess saver({helper_program("tw_probe").string(), "save-loop"},
                           {{"APPDATA", (t / "appdata").string()}, {"HOME", (t / "home").string()}});
        ASSERT_TRUE(saver.wait_for_output("SAVING", std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<>(0, 30000)(rng)));
        saver.kill_now(SIGKILL);
        // The process must be gone before the file is read.
        saver.wait();
        // Read before the load, because load() would write a complete default file if there were
        // none and so hide the loss.
        const std::string text = read_file(file);
        SettingsManager check(file);
        TellwiseSettings& s = check.load();
        ASSERT_EQ(text, settings_to_yaml(s)) << "round " << round << ": not a complete file:\n" << text;
        const bool small = s.whisper_model == "small";
        // The default model means that the kill came before any save had replaced the file of the
        // first start.
        const bool first_start = s.whisper_model == "base";
        ASSERT_TRUE(small || first_start || s.whisper_model == "medium") << text;
        if (!first_start) {
            // The saved records go together as small, 111, de and medium, 222, ro. A mix of the
            // two would mean that one file holds parts of two saves.
            ASSERT_EQ(s.total_words_transcribed, small ? 111 : 222) << text;
            ASSERT_EQ(s.ui_language, small ? "de" : "ro") << text;
        }
    }
}

TEST(ProcessWideSettings, OneRecordSharedByEveryCallerAndEveryThread) {
    // The process-wide store binds to the data folder of the environment
    // (set for every test program to a folder in the build tree).
    std::vector<TellwiseSettings*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &get_settings(); });
    for (auto& th : threads) th.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    TellwiseSettings& a = get_settings();
    TellwiseSettings& b = get_settings();
    a.theme_id = "default_light";
    EXPECT_EQ(b.theme_id, "default_light");  // seen before any save
    save_settings(b);
    // A separate store on the same path reads the file, so this shows that the change was saved
    // and not merely shared in memory.
    SettingsManager fresh(get_settings_manager().path());
    EXPECT_EQ(fresh.load().theme_id, "default_light");
}

}  // namespace
