/*
 * Checks the history list and its JSON file together: what add, remove, resume and clear write,
 * what a load accepts or mends, and what search, totals and the text export make of the entries. A
 * recurring concern is that a file the store could not understand must keep its content: it is
 * renamed aside, or saving is blocked when that fails. Most checks of saved state compare the raw
 * file or load it into a second store. The fixture's clock stands still unless a test moves now_,
 * so timestamps and file names can be compared exactly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "history/history_store.h"
#include "history_fixture.h"

namespace fs = std::filesystem;

namespace tellwise::history {
namespace {

using test::read_file;
using test::write_file;

class HistoryStoreTest : public test::HistoryFixture {
protected:
    HistoryStore store_{history_file(), clock()};

    // Ids in list order, newest first. A missing id shows as -1, which no expected list contains,
    // so it fails the comparison instead of being skipped.
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> out;
        for (const auto& e : store_.entries()) out.push_back(record_id(e).value_or(-1));
        return out;
    }
};

TEST_F(HistoryStoreTest, DefaultPathIsInTheDataFolder) {
    EXPECT_EQ(HistoryStore::default_path(), history_file());
}

TEST_F(HistoryStoreTest, WritesTheFileByteForByteWithRawUnicode) {
    store_.add("hello world", 3.5, 2);
    now_ += 60;
    store_.add("zweite Aufnahme: Grüße 🎤", 65.0, 4);
    // Newest entry first, two blanks of indent, whole seconds written with .0, non-ASCII text
    // unescaped and no line break at the end. The first timestamp is midnight plus 36000 + 900 +
    // 30 s = 1741342530, the second is 60 s later.
    EXPECT_EQ(read_file(history_file()),
              "[\n"
              "  {\n"
              "    \"id\": 1,\n"
              "    \"text\": \"zweite Aufnahme: Grüße 🎤\",\n"
              "    \"timestamp\": 1741342590.0,\n"
              "    \"word_count\": 4,\n"
              "    \"duration\": 65.0\n"
              "  },\n"
              "  {\n"
              "    \"id\": 0,\n"
              "    \"text\": \"hello world\",\n"
              "    \"timestamp\": 1741342530.0,\n"
              "    \"word_count\": 2,\n"
              "    \"duration\": 3.5\n"
              "  }\n"
              "]");
    store_.clear();
    // An emptied history is written as an empty list; the file is not deleted.
    EXPECT_EQ(read_file(history_file()), "[]");
}

TEST_F(HistoryStoreTest, KeepsMembersItDoesNotUseInTheirOrder) {
    // A phone entry (no word_count, no duration) and a frost entry.
    const std::string original =
        "[\n"
        "  {\n"
        "    \"id\": 7,\n"
        "    \"uuid\": \"0f8e\",\n"
        "    \"text\": \"from the phone\",\n"
        "    \"title\": \"Note\",\n"
        "    \"starred\": true,\n"
        "    \"timestamp\": 1741300000.5,\n"
        "    \"updated_at\": 1741300001.0,\n"
        "    \"device_id\": \"phone-1\"\n"
        "  },\n"
        "  {\n"
        "    \"id\": 3,\n"
        "    \"text\": \"frost\",\n"
        "    \"duration\": 2.0,\n"
        "    \"word_count\": 1,\n"
        "    \"timestamp\": 1741200000.0,\n"
        "    \"time_str\": \"10:00\"\n"
        "  }\n"
        "]";
    write_file(history_file(), original);
    const LoadResult loaded = store_.load();
    EXPECT_EQ(loaded.outcome, LoadOutcome::LOADED);
    EXPECT_EQ(loaded.entries, 2u);
    EXPECT_TRUE(log_->contains("[Tellwise] Loaded 2 history items"));
    // Nothing needed mending, so the load did not rewrite the file.
    EXPECT_EQ(read_file(history_file()), original);
    // Missing numbers read as zero and are not filled in, or the file would have been rewritten by
    // the load.
    EXPECT_EQ(record_word_count(store_.entries()[0]), 0);
    EXPECT_EQ(record_duration(store_.entries()[0]), 0.0);

    // One above the largest id in the file, 7, although that id came from another program.
    EXPECT_EQ(store_.add("new", 1.0, 1), 8);
    const std::string after = read_file(history_file());
    // Cuts the opening bracket with its line break and the closing bracket, which leaves the text
    // of both old entries. Finding it in one piece shows that neither the order nor the number
    // format of their members changed on the way through the store.
    EXPECT_NE(after.find(original.substr(2, original.size() - 3)), std::string::npos) << after;
}

// One unusable history file. The content is a std::string because the test compares it byte for
// byte with the file that was set aside.
struct BrokenRow {
    const char* name;
    std::string content;
    const char* says;  // part of the logged reason
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenRow)

class BrokenHistoryFile : public HistoryStoreTest, public testing::WithParamInterface<BrokenRow> {};

TEST_P(BrokenHistoryFile, IsSetAsideAndNeverOverwritten) {
    write_file(history_file(), GetParam().content);
    const LoadResult loaded = store_.load();
    EXPECT_EQ(loaded.outcome, LoadOutcome::SET_ASIDE);
    EXPECT_TRUE(store_.empty());
    // The suffix is the time of the fixture's clock, 10:15:30, so the name is known beforehand.
    const fs::path kept = data_dir() / "history.json.bad-20250307-101530";
    EXPECT_EQ(loaded.set_aside_as, kept);
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(read_file(kept), GetParam().content);
    EXPECT_TRUE(log_->contains("Failed to load history")) << "no log line";
    EXPECT_TRUE(log_->contains(kept.string()));
    EXPECT_TRUE(log_->contains(GetParam().says)) << loaded.error;

    // The next save starts a new file and leaves the kept one alone.
    store_.add("after the repair", 2.0, 3);
    // Saving is allowed again because the broken file has moved away and its old path is free.
    EXPECT_TRUE(store_.last_save_ok());
    EXPECT_EQ(read_file(kept), GetParam().content);
    HistoryStore again(history_file(), clock());
    EXPECT_EQ(again.load().outcome, LoadOutcome::LOADED);
    ASSERT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(record_text(again.entries()[0]), "after the repair");
}

// The rows cover files that do not parse and files that parse into the wrong shape. One stray
// entry is enough to set the whole file aside, even with a good entry before it: dropping just the
// stray one would lose data at the next save.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenHistoryFile,
    testing::Values(BrokenRow{"not_json", "[{\"id\": 0, \"text\": \"cut off", "not valid JSON"},
                    BrokenRow{"object_instead_of_list", "{\"id\": 0, \"text\": \"hello\"}", "JSON object"},
                    BrokenRow{"list_of_numbers", "[1, 2, 3]", "entry 0 is a JSON number"},
                    BrokenRow{"one_entry_of_the_wrong_kind", "[{\"id\": 0, \"text\": \"kept\"}, \"stray\"]",
                              "entry 1 is a JSON string"},
                    BrokenRow{"invalid_utf8", "[{\"id\": 0, \"text\": \"\xff\xfe\"}]", "not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// Marks a folder immutable (nothing in it can be renamed or created, not
// even by root) for its lifetime. Needs root and a file system that knows the
// flag.
class ImmutableFolder {
public:
    // The flags of a folder are changed through an open descriptor, so it is kept for the
    // destructor, which has to undo the change.
    explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        // On failure set_ stays false; the test then skips, and the destructor leaves the flags
        // alone.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        // Adds one bit to the flags just read, since the call below writes the whole set and would
        // clear the others.
        flags |= FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Takes the flag off before closing the descriptor. While it is on, nothing in the folder can
    // be deleted, so the temporary folder could not be cleaned up. The object is a local of the
    // test body and therefore goes before the fixture's members.
    ~ImmutableFolder() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // False means that the folder is still an ordinary one and the test would prove nothing.
    bool set() const { return set_; }

private:
    int fd_;
    bool set_ = false;
};

TEST_F(HistoryStoreTest, BrokenFileThatCannotBeSetAsideIsNeverReplaced) {
    // Has to come before the freeze, because no file can be created in an immutable folder.
    write_file(history_file(), "{\"not\": \"a list\"}");
    ImmutableFolder frozen(data_dir());
    if (!frozen.set()) GTEST_SKIP() << "cannot make a folder immutable here (needs root and ext4-like file system)";
    const LoadResult loaded = store_.load();
    EXPECT_EQ(loaded.outcome, LoadOutcome::UNREADABLE);
    EXPECT_TRUE(store_.empty());
    EXPECT_TRUE(log_->contains("could not be set aside"));
    // The entry goes into the list in memory; the save is refused without an exception and shows
    // in last_save_ok() and save_blocked_reason().
    EXPECT_NO_THROW(store_.add("new dictation", 1.0, 2));
    EXPECT_FALSE(store_.last_save_ok());
    EXPECT_FALSE(store_.save_blocked_reason().empty());
    EXPECT_EQ(read_file(history_file()), "{\"not\": \"a list\"}");
}

TEST_F(HistoryStoreTest, SecondBrokenFileInTheSameSecondGetsItsOwnName) {
    // Valid JSON, but an object instead of a list, so the file is set aside like a damaged one.
    write_file(history_file(), "{}");
    store_.load();
    write_file(history_file(), "not json either");
    const LoadResult loaded = store_.load();
    // The clock has not moved, so both files want the same name. The second gets -2 appended;
    // renaming it onto the first would destroy the copy kept there.
    EXPECT_EQ(loaded.set_aside_as, data_dir() / "history.json.bad-20250307-101530-2");
    EXPECT_EQ(read_file(data_dir() / "history.json.bad-20250307-101530"), "{}");
    EXPECT_EQ(read_file(loaded.set_aside_as), "not json either");
}

TEST_F(HistoryStoreTest, EmptyFileIsAnEmptyHistoryAndIsReplaced) {
    write_file(history_file(), " \n");
    // Blanks alone count as no history at all. There is nothing to keep, so no file is set aside
    // and the next save may write here.
    EXPECT_EQ(store_.load().outcome, LoadOutcome::MISSING);
    store_.add("x", 1.0, 1);
    EXPECT_NE(read_file(history_file()).find("\"text\": \"x\""), std::string::npos);
}

TEST_F(HistoryStoreTest, UnreadableFileIsNeverReplaced) {
    // A folder where the file should be: nothing can be read or written, and
    // the operations say so instead of throwing.
    fs::create_directories(history_file());
    // With a file inside, the folder also shows whether a save tried to clear the path for itself.
    write_file(history_file() / "inside", "user data");
    EXPECT_EQ(store_.load().outcome, LoadOutcome::UNREADABLE);
    EXPECT_NO_THROW(store_.add("dictated", 1.0, 1));
    EXPECT_FALSE(store_.last_save_ok());
    EXPECT_FALSE(store_.save());
    EXPECT_EQ(store_.entries().size(), 1u);  // the list in memory keeps it
    EXPECT_TRUE(log_->contains("[Tellwise] Failed to save history"));
    EXPECT_EQ(read_file(history_file() / "inside"), "user data");
}

// Entries without ids could not be told apart, and a delete by id might hit the wrong one or
// several. The load gives out ids and saves them at once, so they stay the same after a restart.
TEST_F(HistoryStoreTest, EntriesWithoutIdsGetUniqueOnesAndOneDeleteRemovesOne) {
    // As the frost skin writes them: no id at all.
    write_file(history_file(),
               R"([{"text": "second", "duration": 1.0, "word_count": 1, "timestamp": 2.0, "time_str": "10:01"},
                   {"text": "first", "duration": 1.0, "word_count": 1, "timestamp": 1.0, "time_str": "10:00"}])");
    ASSERT_EQ(store_.load().outcome, LoadOutcome::LOADED);
    const auto given = ids();
    ASSERT_EQ(given.size(), 2u);
    EXPECT_NE(given[0], given[1]);
    EXPECT_GE(given[0], 0);
    EXPECT_GE(given[1], 0);
    // Saved back with them, id first.
    const std::string saved = read_file(history_file());
    // rfind with position 0 can match at the start alone, so this asks whether the file begins
    // with the id.
    EXPECT_EQ(saved.rfind("[\n  {\n    \"id\": ", 0), 0u) << saved;

    // given[1] belongs to "first", the older entry at the end of the list, so "second" must be the
    // one that remains.
    ASSERT_TRUE(store_.remove(given[1]));
    ASSERT_EQ(store_.entries().size(), 1u);
    EXPECT_EQ(record_text(store_.entries()[0]), "second");
    HistoryStore reloaded(history_file(), clock());
    reloaded.load();
    ASSERT_EQ(reloaded.entries().size(), 1u);
    EXPECT_EQ(record_text(reloaded.entries()[0]), "second");
    EXPECT_EQ(record_id(reloaded.entries()[0]), given[0]);
}

// One history file and the ids expected after loading it.
struct IdRow {
    const char* name;
    std::string file;
    std::vector<std::int64_t> ids;  // after load, list order
};
TELLWISE_PRINT_ROW_BY_NAME(IdRow)

class IdsAtLoad : public HistoryStoreTest, public testing::WithParamInterface<IdRow> {};

// The second store must see the same ids, which shows that the mended ones were written to the
// file and not just held in memory.
TEST_P(IdsAtLoad, AreUniqueAndClashWithNone) {
    write_file(history_file(), GetParam().file);
    ASSERT_EQ(store_.load().outcome, LoadOutcome::LOADED);
    EXPECT_EQ(ids(), GetParam().ids);
    HistoryStore reloaded(history_file(), clock());
    reloaded.load();
    std::vector<std::int64_t> saved;
    for (const auto& e : reloaded.entries()) saved.push_back(record_id(e).value_or(-1));
    EXPECT_EQ(saved, GetParam().ids);
}

// Usable ids stay, and the others get numbers above the largest usable one, in list order. With
// "x", -3 and 1 the largest is 1, so the first two entries become 2 and 3. Of two entries with id
// 5 the first keeps it and the second becomes 6. A real counts when it is whole: 2.0 is 2, while
// 2.5 is replaced by 3.
INSTANTIATE_TEST_SUITE_P(
    Files, IdsAtLoad,
    testing::Values(IdRow{"missing_beside_present", R"([{"text": "a"}, {"id": 4, "text": "b"}])", {5, 4}},
                    IdRow{"duplicate", R"([{"id": 5, "text": "a"}, {"id": 5, "text": "b"}])", {5, 6}},
                    IdRow{"wrong_kind", R"([{"id": "x", "text": "a"}, {"id": -3, "text": "b"}, {"id": 1}])", {2, 3, 1}},
                    IdRow{"whole_real", R"([{"id": 2.0, "text": "a"}, {"id": 2.5, "text": "b"}])", {2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, NewIdIsOneAboveTheLargestRemaining) {
    store_.add("one", 1.0, 1);
    store_.add("two", 1.0, 1);
    store_.add("three", 1.0, 1);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 1, 0}));
    // Leaves a gap at 1. The largest id left is 2, so the next entry gets 3 and the gap stays
    // open.
    ASSERT_TRUE(store_.remove(1));
    EXPECT_EQ(store_.add("four", 1.0, 1), 3);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 2, 0}));
    ASSERT_TRUE(store_.remove(0));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 2}));
    // Removing an id that is already gone reports false and changes nothing.
    EXPECT_FALSE(store_.remove(0));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 2}));
}

TEST_F(HistoryStoreTest, RecordFromThePhoneGetsAFreshIdFirst) {
    store_.add("desk", 1.0, 1);
    // The record brings id 0, which "desk" already has, and holds it as its last member. The store
    // replaces the value with 1 and puts it in front; the members it does not know stay.
    Record phone = {{"uuid", "abc"}, {"text", "from phone"}, {"id", 0}};
    EXPECT_EQ(store_.add_record(phone), 1);
    EXPECT_EQ(store_.entries()[0].begin().key(), "id");
    EXPECT_EQ(store_.entries()[0]["uuid"], "abc");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 0}));
}

// A query and the ids it should find, newest first.
struct SearchRow {
    const char* name;
    std::string query;
    std::vector<std::int64_t> found;
};
TELLWISE_PRINT_ROW_BY_NAME(SearchRow)

class Search : public HistoryStoreTest, public testing::WithParamInterface<SearchRow> {};

// The result is a list of ids in list order, so a hit in entry 2 comes before one in entry 0. A
// query of nothing but blanks is trimmed to an empty one and matches the whole list.
TEST_P(Search, FindsTextIgnoringCase) {
    store_.add("hello world", 1.0, 2);          // 0
    store_.add("Shopping list: milk", 1.0, 3);  // 1
    store_.add("Say HELLO to Ana", 1.0, 4);     // 2
    EXPECT_EQ(store_.search(GetParam().query), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Queries, Search,
                         testing::Values(SearchRow{"upper_finds_lower", "HELLO", {2, 0}},
                                         SearchRow{"surrounding_blanks_ignored", "  milk \n", {1}},
                                         SearchRow{"empty_shows_all", "", {2, 1, 0}},
                                         SearchRow{"blank_shows_all", "   ", {2, 1, 0}},
                                         SearchRow{"nothing", "zebra", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, ResumedEntryGrowsInPlace) {
    store_.add("older", 1.0, 1);
    const auto target = store_.add("first part", 10.0, 2);
    store_.add("newest", 1.0, 1);
    now_ += 100;
    // Takes the whole new text but just the added seconds. The duration grows from 10 to 15, while
    // the words are counted afresh over the whole text: 2 old and 3 new make 5.
    ASSERT_TRUE(store_.update_resumed(target, "first part\n\nand more words", 5.0));
    // The timestamp moves to now, yet the entry stays between its neighbours. The list is
    // therefore not sorted by timestamp after a resume.
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 1, 0}));
    const Record& e = *store_.find(target);
    EXPECT_EQ(record_duration(e), 15.0);
    EXPECT_EQ(record_word_count(e), 5);
    EXPECT_EQ(record_timestamp(e), now_);
    EXPECT_EQ(record_text(e), "first part\n\nand more words");
    HistoryStore reloaded(history_file(), clock());
    reloaded.load();
    EXPECT_EQ(record_duration(*reloaded.find(target)), 15.0);
}

TEST_F(HistoryStoreTest, ResumeOfAMissingEntryChangesNothing) {
    store_.add("kept", 1.0, 1);
    // The raw bytes are compared, so even a harmless-looking rewrite with a new timestamp would
    // show.
    const std::string before = read_file(history_file());
    EXPECT_FALSE(store_.update_resumed(42, "x", 1.0));
    EXPECT_EQ(read_file(history_file()), before);
}

TEST_F(HistoryStoreTest, TotalsSumEveryEntry) {
    store_.add("a b", 40.0, 2);
    store_.add("c", 50.5, 1);
    // Has neither a duration nor a word count. It adds to the number of entries but nothing to the
    // sums; its three words are not counted here.
    store_.add_record(Record{{"text", "phone, no numbers"}});
    const HistoryTotals t = store_.totals();
    EXPECT_DOUBLE_EQ(t.duration_seconds, 90.5);
    EXPECT_EQ(t.words, 3);
    EXPECT_EQ(t.entries, 3);
}

TEST_F(HistoryStoreTest, ExportTextByteForByte) {
    // The three entries differ in what they lack: the first has every number, the second has zeros
    // and no word count, the third has only an id and a text.
    write_file(history_file(),
               R"([{"id": 2, "text": "Grüße aus Köln", "timestamp": 1741342000.0, "word_count": 3, "duration": 12.34},
                   {"id": 1, "text": "no time, no length", "timestamp": 0, "duration": 0},
                   {"id": 0, "text": "phone note here"}])");
    store_.load();
    // The folder "out" is not created here, so the export has to make it.
    const fs::path target = tmp_ / "out" / "export.txt";
    const ExportResult result = store_.export_to(target);
    ASSERT_EQ(result.outcome, ExportOutcome::WRITTEN) << result.error;
    const std::string rule(60, '=');
    // 1741342000 is 530 s before the clock's 10:15:30, hence 10:06:40. A time that is zero or
    // missing reads Unknown, and a duration that is zero or missing drops its line. Without a
    // stored word count the words are counted from the text, unlike in totals(). 12.34 s is shown
    // with one decimal.
    EXPECT_EQ(read_file(target), rule +
                                     "\n"
                                     "Tellwise - Transcription History Export\n"
                                     "Exported: 2025-03-07 10:15:30\n"
                                     "Total Entries: 3\n" +
                                     rule +
                                     "\n"
                                     "\n"
                                     "--- Entry 1 ---\n"
                                     "Time: 2025-03-07 10:06:40\n"
                                     "Words: 3\n"
                                     "Duration: 12.3s\n"
                                     "\n"
                                     "Grüße aus Köln\n"
                                     "\n"
                                     "--- Entry 2 ---\n"
                                     "Time: Unknown\n"
                                     "Words: 4\n"
                                     "\n"
                                     "no time, no length\n"
                                     "\n"
                                     "--- Entry 3 ---\n"
                                     "Time: Unknown\n"
                                     "Words: 3\n"
                                     "\n"
                                     "phone note here\n"
                                     "\n" +
                                     rule + "\nEnd of Export\n");
    EXPECT_EQ(store_.proposed_export_name(), "Tellwise_History_20250307_101530.txt");
}

TEST_F(HistoryStoreTest, ExportOfNothingWritesNothing) {
    const fs::path target = tmp_ / "export.txt";
    // An empty history has its own outcome, so a caller can tell it from a failure; no file with a
    // bare header is left behind.
    EXPECT_EQ(store_.export_to(target).outcome, ExportOutcome::NOTHING_TO_EXPORT);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(HistoryStoreTest, FailedExportNamesTheCauseAndLeavesTheHistory) {
    store_.add("keep me", 1.0, 2);
    const std::string before = read_file(history_file());
    const fs::path target = tmp_ / "a-folder";
    // A folder under the target's name cannot be opened for writing, so the export has to fail.
    fs::create_directories(target);
    const ExportResult result = store_.export_to(target);
    EXPECT_EQ(result.outcome, ExportOutcome::FAILED);
    EXPECT_NE(result.error.find("a-folder"), std::string::npos) << result.error;
    EXPECT_EQ(read_file(history_file()), before);
    EXPECT_EQ(store_.entries().size(), 1u);
}

}  // namespace
}  // namespace tellwise::history
