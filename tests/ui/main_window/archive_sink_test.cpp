// The app's sink on the real history module: history.json, today's
// transcript file and the lifetime totals in a settings file, all in a
// temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "config/settings_manager.h"
#include "history/daily_transcript.h"
#include "history/dictation_archive.h"
#include "history/history_store.h"
#include "history/lifetime_stats.h"
#include "support/test_support.h"
#include "ui/main_window/archive_sink.h"

namespace tellwise::test {
namespace {

namespace fs = std::filesystem;

class ArchiveSinkTest : public ::testing::Test {
protected:
    // Joins the files in no particular order, so the result is only good for searching. The
    // iterator throws if the folder does not exist; call this after a save that has written to it.
    std::string transcripts() const {
        std::string all;
        for (const auto& file : fs::directory_iterator(tmp_.path() / "transcripts")) all += read_file(file.path());
        return all;
    }

    // The order of these members matters: they are built from top to bottom, and the later ones
    // take a path or a reference from those above. Destruction runs the other way, so the folder
    // goes last.
    TempDir tmp_;
    SettingsManager settings_{tmp_.path() / "settings.yaml"};
    history::HistoryStore store_{tmp_.path() / "history.json"};
    history::DailyTranscript daily_{tmp_.path() / "transcripts"};
    history::LifetimeStats stats_{settings_};
    history::DictationArchive archive_{store_, daily_, stats_};
    ArchiveSink sink_{archive_};
};

TEST_F(ArchiveSinkTest, ANewDictationBecomesAnEntryAFileSectionAndCountedTime) {
    // Both texts are equal because nothing is resumed: the first is the whole entry, the second
    // what was said now.
    sink_.save({"hello there", "hello there", 2.5, 2, std::nullopt, {}, {}});
    ASSERT_EQ(store_.entries().size(), 1u);
    EXPECT_EQ(store_.entries().front().at("text"), "hello there");
    EXPECT_DOUBLE_EQ(store_.entries().front().at("duration").get<double>(), 2.5);
    EXPECT_NE(transcripts().find("hello there"), std::string::npos);
    EXPECT_DOUBLE_EQ(stats_.total_recording_seconds(), 2.5);
    EXPECT_EQ(stats_.total_words(), 2);
}

TEST_F(ArchiveSinkTest, AResumedDictationUpdatesItsEntryAndCountsOnlyTheNewWords) {
    // Goes straight into the store, past the archive, so the word total is still 0 and no
    // transcript holds the old words. A total of 2 after the save can then only come from "two
    // more".
    const std::int64_t id = store_.add("old words here", 4.0, 3);
    const std::string separator = "\n\n--- resumed 10:00 02/01 ---\n\n";
    sink_.save({"old words here" + separator + "two more", "two more", 1.0, 2, std::to_string(id), "old words here",
                separator});
    ASSERT_EQ(store_.entries().size(), 1u) << "no second entry";
    EXPECT_EQ(store_.find(id)->at("text"), "old words here" + separator + "two more");
    EXPECT_EQ(stats_.total_words(), 2) << "the old words are not counted again";
    const std::string file = transcripts();
    EXPECT_NE(file.find("two more"), std::string::npos);
    EXPECT_EQ(file.find("old words here"), std::string::npos) << "the file gets only what was said now";
}

TEST_F(ArchiveSinkTest, FailuresThrowSoTheAudioIsKept) {
    struct Row {
        const char* name;
        std::optional<std::string> resume_target;
        bool block_history;
    };
    // The blocked row must stay last: both rows share one store, and its folder remains in the way
    // of later saves. The id 12abc starts with digits, so a parser that stops at the first other
    // character would accept it as 12.
    const Row rows[] = {
        {"an entry id that is no number", std::string("12abc"), false},
        {"a history file that cannot be replaced", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.block_history) {
            // A folder where history.json goes: the rename onto it fails.
            fs::create_directories(store_.path() / "in-the-way");
        }
        EXPECT_ANY_THROW(sink_.save({"words", "words", 1.0, 1, row.resume_target, "base", "\n"}));
    }
}

TEST_F(ArchiveSinkTest, ABlankDictationIsNoFailure) {
    // A throw tells the caller to keep the audio, so blank text has to return normally and just
    // leave no entry.
    EXPECT_NO_THROW(sink_.save({"  ", "  ", 1.0, 0, std::nullopt, {}, {}}));
    EXPECT_TRUE(store_.entries().empty());
}

}  // namespace
}  // namespace tellwise::test
