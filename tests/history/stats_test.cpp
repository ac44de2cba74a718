/*
 * Checks the lifetime totals of dictations and the texts that show them. Counting adds words and
 * seconds to the totals and saves them through the settings file, while the word count of the
 * session is kept in memory alone. The tests open the same settings file with a second manager to
 * stand for a restart, and block it with a folder to see that a failed write loses nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings_manager.h"
#include "history/lifetime_stats.h"
#include "history/stats_text.h"
#include "history_fixture.h"
#include "i18n/translation_manager.h"

namespace fs = std::filesystem;

namespace tellwise::history {
namespace {

using test::read_file;
using test::write_file;

// One duration and its two notations.
struct TimeRow {
    const char* name;
    double seconds;
    const char* total;    // card footer
    const char* sidebar;  // history sidebar
};
TELLWISE_PRINT_ROW_BY_NAME(TimeRow)

class DurationTexts : public testing::TestWithParam<TimeRow> {};

// Both cut fractions instead of rounding, so 59.9 s stays below a minute, and both treat a
// negative value as zero. From an hour on they part: 3725 s is 1:02:05 in the footer, but 1:02,
// hours and minutes, in the sidebar.
TEST_P(DurationTexts, FollowTheirRules) {
    EXPECT_EQ(total_time_text(GetParam().seconds), GetParam().total);
    EXPECT_EQ(sidebar_duration_text(GetParam().seconds), GetParam().sidebar);
}

INSTANTIATE_TEST_SUITE_P(Seconds, DurationTexts,
                         testing::Values(TimeRow{"zero", 0.0, "0:00", "0s"},
                                         TimeRow{"under_a_minute", 59.9, "0:59", "59s"},
                                         TimeRow{"two_minutes", 125.0, "2:05", "2:05"},
                                         TimeRow{"just_under_an_hour", 3599.5, "59:59", "59:59"},
                                         TimeRow{"an_hour", 3600.0, "1:00:00", "1:00"},
                                         TimeRow{"over_an_hour", 3725.0, "1:02:05", "1:02"},
                                         TimeRow{"negative", -5.0, "0:00", "0s"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalogue of our own, so the texts do not depend on the shipped wording.
class StatsTest : public test::HistoryFixture {
protected:
    fs::path catalogues_ = tmp_ / "translations";
    fs::path settings_file_ = data_dir() / "settings.yaml";

    // The catalogues must be on disk before a test builds its TranslationManager on the folder.
    void SetUp() override {
        write_file(catalogues_ / "en.json", R"({"main": {"words": "words", "recorded": "recorded"}})");
        write_file(catalogues_ / "de.json", R"({"main": {"words": "Wörter", "recorded": "aufgenommen"}})");
    }
};

TEST_F(StatsTest, TextsTakeTheCurrentLanguage) {
    TranslationManager tm(catalogues_);
    // No thousands separator here, unlike with_thousands().
    EXPECT_EQ(total_words_text(1234, tm), "1234 words");
    // One decimal: 7.25 lies exactly between 7.2 and 7.3 and comes out as 7.2.
    EXPECT_EQ(recording_clock_text(7.25, tm), "⏺  7.2s recorded");
    EXPECT_EQ(recording_session_text(65.9, 12, tm), "1:05 • 12 words");
    ASSERT_TRUE(tm.set_language("de"));
    EXPECT_EQ(total_words_text(1234, tm), "1234 Wörter");
    EXPECT_EQ(recording_clock_text(0.04, tm), "⏺  0.0s aufgenommen");
    EXPECT_EQ(recording_session_text(3.0, 0, tm), "0:03 • 0 Wörter");
    // After a counted dictation the word stays English.
    EXPECT_EQ(session_label_text(50.7, 9), "0:50 • 9 words");
}

TEST_F(StatsTest, TwoDictationsAddUpAndSurviveARestart) {
    {
        SettingsManager settings(settings_file_);
        LifetimeStats stats(settings);
        stats.load();
        EXPECT_EQ(stats.total_recording_seconds(), 0.0);
        // Sets the words of the session back to zero. Without the second call the label below
        // would show 8 words instead of 5.
        stats.start_recording();
        EXPECT_EQ(stats.count_dictation(3, 40.0), CountOutcome::SAVED);
        stats.start_recording();
        EXPECT_EQ(stats.count_dictation(5, 50.0), CountOutcome::SAVED);
        // 40 + 50 = 90 s over both recordings, while the label on the next line covers the last
        // one alone.
        EXPECT_EQ(total_time_text(stats.total_recording_seconds()), "1:30");
        EXPECT_EQ(session_label_text(stats.last_duration(), stats.session_words()), "0:50 • 5 words");
        EXPECT_TRUE(log_->contains("[Tellwise] Saved lifetime stats: 90.0s, 8 words"));
    }
    SettingsManager fresh(settings_file_);
    EXPECT_DOUBLE_EQ(fresh.load().total_recording_seconds, 90.0);
    EXPECT_EQ(fresh.load().total_words_transcribed.get(), 8);
    EXPECT_EQ(fresh.load().total_transcriptions.get(), 2);
    LifetimeStats again(fresh);
    again.load();
    EXPECT_DOUBLE_EQ(again.total_recording_seconds(), 90.0);
    EXPECT_EQ(again.total_words(), 8);
    // The session does not survive a restart; the totals do.
    EXPECT_EQ(again.session_words(), 0);
    EXPECT_TRUE(log_->contains("[Tellwise] Loaded lifetime stats: 90.0s, 8 words"));
    // No start_recording() is needed for counting. This is the third dictation, which the next
    // line reads back from disk.
    EXPECT_EQ(again.count_dictation(1, 2.0), CountOutcome::SAVED);
    EXPECT_EQ(SettingsManager(settings_file_).load().total_transcriptions.get(), 3);
}

TEST_F(StatsTest, DictationOfNoDurationIsNotCounted) {
    SettingsManager settings(settings_file_);
    LifetimeStats stats(settings);
    stats.load();
    // Without recorded time the words are left out as well, and so is the dictation itself.
    EXPECT_EQ(stats.count_dictation(4, 0.0), CountOutcome::NOT_COUNTED);
    EXPECT_EQ(stats.total_words(), 0);
    EXPECT_EQ(settings.load().total_transcriptions.get(), 0);
}

TEST_F(StatsTest, FailedSettingsWriteKeepsTheTotalsForTheNextOne) {
    SettingsManager settings(settings_file_);
    LifetimeStats stats(settings);
    stats.load();
    // A folder where the settings file should be: every write fails.
    fs::remove(settings_file_);
    fs::create_directories(settings_file_);
    // Starts with the opposite of the expected value, so the check cannot pass unless the call
    // really returned NOT_SAVED.
    CountOutcome outcome = CountOutcome::SAVED;
    EXPECT_NO_THROW(outcome = stats.count_dictation(3, 10.0));
    EXPECT_EQ(outcome, CountOutcome::NOT_SAVED);
    EXPECT_TRUE(log_->contains("[Tellwise] Failed to save lifetime stats"));
    EXPECT_EQ(stats.total_words(), 3);

    fs::remove_all(settings_file_);
    // This save writes the running totals, not just its own share, so it brings in the dictation
    // that failed before: 10 + 5 s, 3 + 2 words, two transcriptions.
    EXPECT_EQ(stats.count_dictation(2, 5.0), CountOutcome::SAVED);
    SettingsManager fresh(settings_file_);
    EXPECT_DOUBLE_EQ(fresh.load().total_recording_seconds, 15.0);
    EXPECT_EQ(fresh.load().total_words_transcribed.get(), 5);
    EXPECT_EQ(fresh.load().total_transcriptions.get(), 2);
}

}  // namespace
}  // namespace tellwise::history
