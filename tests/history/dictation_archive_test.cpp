/*
 * Runs dictations through one archive and checks what reaches its three sinks: the history list,
 * the Markdown file of the day and the lifetime statistics. A dictation carries text, a sample
 * count and an optional resume target, and the returned outcome reports on the sinks separately.
 * The tests read the effects from the same store and statistics objects the archive was given, or
 * open a second one on the same file to see what reached the disk. Two tests put a folder where a
 * file belongs, so that one sink fails while the other two must still succeed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings_manager.h"
#include "history/daily_transcript.h"
#include "history/dictation_archive.h"
#include "history/history_store.h"
#include "history_fixture.h"

namespace fs = std::filesystem;

namespace tellwise::history {
namespace {

using test::read_file;
using test::write_file;

class DictationArchiveTest : public test::HistoryFixture {
protected:
    // C++ builds members in the order they are declared: stats_ needs settings_, and archive_
    // needs the three sinks above it.
    SettingsManager settings_{data_dir() / "settings.yaml"};
    HistoryStore store_{history_file(), clock()};
    DailyTranscript daily_{documents(), clock()};
    LifetimeStats stats_{settings_};
    DictationArchive archive_{store_, daily_, stats_};

    void SetUp() override {
        store_.load();
        stats_.load();
    }
    // The fixed name holds as long as a test does not move now_ past midnight.
    std::string today() const { return read_file(documents() / "2025-03-07.md"); }
};

TEST_F(DictationArchiveTest, DurationIsTheRecordedAudio) {
    // 1,048,000 samples at 16,000 a second make 65.5 s. The daily file below cuts the half second
    // and shows 1:05.
    EXPECT_DOUBLE_EQ(duration_from_samples(16000 * 65 + 8000), 65.5);
    const auto done = archive_.record({"hello there", 16000 * 65 + 8000, std::nullopt});
    EXPECT_DOUBLE_EQ(done.duration_seconds, 65.5);
    EXPECT_EQ(record_duration(store_.entries()[0]), 65.5);
    EXPECT_NE(today().find("⏱️ 1:05 | 📝 2 words"), std::string::npos);
    EXPECT_DOUBLE_EQ(stats_.total_recording_seconds(), 65.5);
}

TEST_F(DictationArchiveTest, ResumeStoresTheWholeTextButCountsOnlyTheNew) {
    archive_.record({"first part here", 16000 * 10, std::nullopt});
    // The list is newest first, so the entry just recorded is at index 0. The next record() pushes
    // it to index 1.
    const std::int64_t target = *record_id(store_.entries()[0]);
    archive_.record({"unrelated", 16000, std::nullopt});
    // Moves the clock from 10:15:30 to 10:17:30, which gives the new section its 10:17 heading.
    now_ += 120;

    const auto done = archive_.record({"and two more", 16000 * 5, ResumeTarget{target, "first part here", "\n\n"}});
    EXPECT_TRUE(done.updated_target);
    EXPECT_EQ(done.entry_id, target);
    EXPECT_EQ(done.shown_text, "first part here\n\nand two more");
    EXPECT_EQ(done.new_words, 3);

    // The entry: whole text, old + new duration, in its place.
    ASSERT_EQ(store_.entries().size(), 2u);
    const Record& e = store_.entries()[1];
    EXPECT_EQ(record_id(e), target);
    EXPECT_EQ(record_text(e), "first part here\n\nand two more");
    EXPECT_EQ(record_word_count(e), 6);
    EXPECT_EQ(record_duration(e), 15.0);

    // The daily file and the statistics: only what was said now.
    const std::string content = today();
    EXPECT_NE(content.find("## 10:17 | ⏱️ 0:05 | 📝 3 words\n\nand two more\n\n---"), std::string::npos)
        << content;
    EXPECT_EQ(content.find("first part here\n\nand two more"), std::string::npos) << content;
    EXPECT_TRUE(content.ends_with("Total today: 7 words*\n")) << content;
    EXPECT_EQ(stats_.total_words(), 7);
    // 10 + 1 + 5 s: the ten seconds of the resumed entry are not added a second time.
    EXPECT_DOUBLE_EQ(stats_.total_recording_seconds(), 16.0);
    EXPECT_EQ(stats_.session_words(), 3 + 1 + 3);  // never reset: no recording was started here
}

TEST_F(DictationArchiveTest, ResumeOfADeletedEntryMakesANewOne) {
    archive_.record({"old text", 16000 * 10, std::nullopt});
    const std::int64_t target = *record_id(store_.entries()[0]);
    // This entry has id 1, so the replacement gets id 2 and cannot take over the id 0 of the
    // deleted one.
    archive_.record({"keeper", 16000, std::nullopt});
    ASSERT_TRUE(store_.remove(target));

    const auto done = archive_.record({"more words", 16000 * 4, ResumeTarget{target, "old text", " "}});
    EXPECT_FALSE(done.updated_target);
    ASSERT_TRUE(done.entry_id);
    ASSERT_EQ(store_.entries().size(), 2u);
    const Record& e = store_.entries()[0];
    EXPECT_EQ(record_id(e), done.entry_id);
    EXPECT_GT(*done.entry_id, target);
    EXPECT_EQ(record_text(e), "old text more words");
    // The text is joined with the old part, but the duration is the new 4 s alone: the old 10 s
    // went with the deleted entry.
    EXPECT_EQ(record_duration(e), 4.0);
    EXPECT_EQ(record_text(store_.entries()[1]), "keeper");
    HistoryStore reloaded(history_file(), clock());
    reloaded.load();
    EXPECT_EQ(reloaded.entries().size(), 2u);
}

TEST_F(DictationArchiveTest, BlankTextIsCountedInTimeButNotStored) {
    const auto done = archive_.record({"  \n", 16000 * 2, std::nullopt});
    EXPECT_FALSE(done.has_text);
    // The two seconds still go into the statistics, so the outcome is SAVED although no text was
    // stored.
    EXPECT_EQ(done.stats, CountOutcome::SAVED);
    EXPECT_TRUE(store_.empty());
    EXPECT_FALSE(fs::exists(documents() / "2025-03-07.md"));
    EXPECT_EQ(stats_.total_words(), 0);
    EXPECT_DOUBLE_EQ(stats_.total_recording_seconds(), 2.0);
}

TEST_F(DictationArchiveTest, UnwritableDailyFileLeavesHistoryAndStatisticsRight) {
    // A folder under the name of the daily file makes writing that file fail.
    fs::create_directories(documents() / "2025-03-07.md");
    DictationOutcome done;
    ASSERT_NO_THROW(done = archive_.record({"still saved", 16000 * 3, std::nullopt}));
    EXPECT_FALSE(done.transcript_saved);
    EXPECT_TRUE(done.history_saved);
    EXPECT_EQ(done.stats, CountOutcome::SAVED);
    EXPECT_TRUE(log_->contains("Save error: "));

    HistoryStore reloaded(history_file(), clock());
    reloaded.load();
    ASSERT_EQ(reloaded.entries().size(), 1u);
    EXPECT_EQ(record_text(reloaded.entries()[0]), "still saved");
    // A second manager reads the file again, so these totals come from the disk and not from the
    // memory of stats_.
    SettingsManager fresh(data_dir() / "settings.yaml");
    EXPECT_EQ(fresh.load().total_words_transcribed.get(), 2);
    EXPECT_DOUBLE_EQ(fresh.load().total_recording_seconds, 3.0);
}

TEST_F(DictationArchiveTest, UnwritableHistoryLeavesTheDailyFileAndStatistics) {
    // Added to the store directly, past the archive, so its word is missing from the statistics:
    // the total below is 4, not 5.
    store_.add("before", 1.0, 1);
    fs::remove(history_file());
    fs::create_directories(history_file());
    DictationOutcome done;
    ASSERT_NO_THROW(done = archive_.record({"goes to the file", 16000 * 2, std::nullopt}));
    EXPECT_FALSE(done.history_saved);
    EXPECT_TRUE(done.transcript_saved);
    // The failed save does not take the new entry back out of the list in memory.
    EXPECT_EQ(store_.entries().size(), 2u);
    EXPECT_NE(today().find("goes to the file"), std::string::npos);
    EXPECT_EQ(stats_.total_words(), 4);
}

}  // namespace
}  // namespace tellwise::history
