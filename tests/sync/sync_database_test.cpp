#include "sync/sync_database.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"
#include "sync/sqlite_statement.h"
#include "sync/sync_paths.h"
#include "sync_test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// The folder comes first because the other two members are built from it. The database is not
// opened here, so each test decides when and how often that happens.
class SyncDatabaseTest : public ::testing::Test {
protected:
    TempDir dir;
    IsolatedUser user{dir.path()};
    fs::path file = dir / "sync.db";
};

// Keeps the order of the list, so comparing the result checks sorting and selection at once.
std::vector<std::string> uuids(const std::vector<SyncTranscription>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.uuid);
    return out;
}

}  // namespace

// Without a path the store picks the user's data folder, which IsolatedUser points into the
// temporary folder. The file must exist right after construction, before anything is written.
TEST_F(SyncDatabaseTest, DefaultFileIsInTheDataFolderWhichIsCreated) {
    SyncDatabase db;
    EXPECT_EQ(db.path(), user.data_dir() / "sync.db");
    EXPECT_TRUE(fs::is_regular_file(user.data_dir() / "sync.db"));
    EXPECT_EQ(get_sync_audio_dir(), user.data_dir() / "sync_audio");
}

TEST_F(SyncDatabaseTest, CreatesTheSchemaWithIndexesAndWalJournal) {
    { SyncDatabase db(file); }
    // The store is already closed at this point, so the raw connection sees what was really left
    // in the file.
    SqliteConnection raw(file);
    // The filter hides SQLite's own entries, such as the automatic indexes behind primary keys.
    // Sorting by name alone mixes tables and indexes, which is why devices comes before the idx_
    // names.
    SqliteStatement q(raw, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> names;
    while (q.step()) names.push_back(q.text(0) + ":" + q.text(1));
    EXPECT_EQ(names, (std::vector<std::string>{"table:devices", "index:idx_devices_last_seen",
                                               "index:idx_transcriptions_sync", "index:idx_transcriptions_updated",
                                               "table:sync_queue", "table:transcriptions"}));
    // WAL mode is recorded in the database file, so a new connection reports it without having set
    // it.
    SqliteStatement mode(raw, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

// Opening runs the setup on a file that already has its tables, so that setup must neither fail on
// them nor replace them.
TEST_F(SyncDatabaseTest, ReopeningAnExistingFileKeepsEveryRow) {
    {
        SyncDatabase db(file);
        db.upsert_transcription(make_note("a", 10));
        db.upsert_device(phone_device());
    }
    SyncDatabase again(file);
    EXPECT_EQ(again.get_transcription_count(), 1);
    EXPECT_EQ(again.get_transcription_by_uuid("a"), make_note("a", 10));
    EXPECT_EQ(again.get_all_devices(), std::vector<DeviceInfo>{phone_device()});
}

TEST_F(SyncDatabaseTest, ListsAreNewestFirstAndSinceIsStrict) {
    SyncDatabase db(file);
    db.upsert_transcription(make_note("old", 100));
    // The only row stored as synced. The others take the default status, pending, and are
    // therefore the ones the unsynced list returns.
    db.upsert_transcription(make_note("new", 300), SyncDatabase::STATUS_SYNCED);
    db.upsert_transcription(make_note("mid", 200));
    EXPECT_EQ(uuids(db.get_all_transcriptions()), (std::vector<std::string>{"new", "mid", "old"}));
    // The bound itself is left out: since 200 skips the note from 200, while since 199 includes
    // it. A caller can thus pass the newest time it has seen without getting that note again.
    EXPECT_EQ(uuids(db.get_transcriptions_since(200)), (std::vector<std::string>{"new"}));
    EXPECT_EQ(uuids(db.get_transcriptions_since(199)), (std::vector<std::string>{"new", "mid"}));
    EXPECT_EQ(uuids(db.get_unsynced_transcriptions()), (std::vector<std::string>{"mid", "old"}));
}

// The store does not compare times, so choosing the newer version is up to the caller. Only the
// creation time and the device that first stored the note survive an upsert.
TEST_F(SyncDatabaseTest, UpsertOverwritesEvenWithOlderTimeButKeepsOrigin) {
    SyncDatabase db(file);
    db.upsert_transcription(make_note("a", 500, "first-device", "first text"), SyncDatabase::STATUS_SYNCED);
    auto older = make_note("a", 100, "other-device", "second text");
    older.created_at = 5;
    older.starred = true;
    older.has_audio = true;
    older.formatting = "f";
    older.text_align = "End";
    older.recording_path = "/r.wav";
    db.upsert_transcription(older);
    const auto stored = db.get_transcription_by_uuid("a").value();
    EXPECT_EQ(stored.content, "second text");
    EXPECT_EQ(stored.updated_at, 100);
    EXPECT_TRUE(stored.starred && stored.has_audio);
    EXPECT_EQ(stored.formatting, "f");
    EXPECT_EQ(stored.text_align, "End");
    EXPECT_EQ(stored.recording_path, "/r.wav");
    EXPECT_EQ(stored.created_at, 1'700'000'000'000);  // as first stored
    EXPECT_EQ(stored.device_id, "first-device");
    // The second upsert names no status, so the default puts a synced note back to pending, and it
    // will be listed for syncing again.
    EXPECT_EQ(db.get_sync_status("a"), "pending");
    EXPECT_EQ(db.get_transcription_count(), 1);
}

TEST_F(SyncDatabaseTest, MarkSyncedAndDelete) {
    SyncDatabase db(file);
    for (const char* u : {"a", "b", "c"}) db.upsert_transcription(make_note(u, 1));
    db.mark_synced("a");
    db.mark_synced("missing");  // no effect, no error
    // The unknown uuid must not undo the update of \"b\" made by the same call.
    db.mark_all_synced({"b", "nope"});
    EXPECT_EQ(db.get_sync_status("a"), "synced");
    EXPECT_EQ(db.get_sync_status("b"), "synced");
    EXPECT_EQ(db.get_sync_status("c"), "pending");
    db.delete_transcription("b");
    // Deleting removes the row itself, so both the lookup and the count change.
    EXPECT_FALSE(db.get_transcription_by_uuid("b"));
    EXPECT_EQ(db.get_transcription_count(), 2);
}

TEST_F(SyncDatabaseTest, DeviceUpsertedTwiceLeavesOneRowWithSecondValues) {
    SyncDatabase db(file);
    db.upsert_device(phone_device("p1", "Old name"));
    DeviceInfo second{"p1", "New name", "ios", 99, "10.0.0.9"};
    db.upsert_device(second);
    db.upsert_device(DeviceInfo{"p2", "Tablet", "android", 500, ""});
    // Devices are listed by last_seen, newest first: p2 with 500 comes before p1 with 99, though
    // p1 was stored first.
    EXPECT_EQ(db.get_all_devices(), (std::vector<DeviceInfo>{{"p2", "Tablet", "android", 500, ""}, second}));
    EXPECT_EQ(db.get_device_count(), 2);
}

TEST_F(SyncDatabaseTest, TextIsStoredByteForByteAsBoundParameters) {
    SyncDatabase db(file);
    static constexpr char raw[] = "'); DROP TABLE transcriptions; --\0after nul \xF0\x9F\x98\x80";
    const std::string nasty(raw, sizeof raw - 1);  // the NUL inside included, the terminator not
    db.upsert_transcription(make_note(nasty, 1, PHONE_ID, nasty));
    const auto back = db.get_transcription_by_uuid(nasty);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->content, nasty);
    EXPECT_EQ(db.get_transcription_count(), 1);
}

// Marking several notes is one transaction. Were each update committed by itself, \"a\" would stay
// synced after the failure on \"b\".
TEST_F(SyncDatabaseTest, FailedWriteRollsBackLogsAndThrows) {
    SyncDatabase db(file);
    for (const char* u : {"a", "b"}) db.upsert_transcription(make_note(u, 1));
    {
        // A trigger stands in for a failure half-way through a transaction.
        SqliteConnection raw(file);
        // RAISE(ABORT) fails the statement and undoes its changes but leaves the transaction open,
        // so undoing the update of \"a\" takes a rollback by the store.
        raw.execute(
            "CREATE TRIGGER fail_b BEFORE UPDATE ON transcriptions WHEN NEW.uuid = 'b' "
            "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    // Starts after the setup, so the captured text comes from the failing call and what follows
    // it.
    ScopedLogCapture log;
    EXPECT_THROW(db.mark_all_synced({"a", "b"}), SyncDatabaseError);
    EXPECT_EQ(db.get_sync_status("a"), "pending");  // the first update was undone
    EXPECT_TRUE(log->contains("Database error: refused by test"));
    // The connection stays usable.
    db.mark_synced("a");
    // A transaction left open by the failure would get in the way of this later write.
    EXPECT_EQ(db.get_sync_status("a"), "synced");
}

// A plain file stands where a folder is needed. This fails even for root, whom permission bits
// would not stop. The type of the exception is left open.
TEST_F(SyncDatabaseTest, UnwritableFolderFailsTheOpen) {
    write_file(dir / "not-a-folder", "x");
    EXPECT_ANY_THROW(SyncDatabase(dir / "not-a-folder" / "sync.db"));
}

TEST_F(SyncDatabaseTest, EachThreadHasItsOwnConnectionAndCloseIsPerThread) {
    SyncDatabase db(file);
    db.upsert_transcription(make_note("main", 1));
    std::thread other([&] {
        db.upsert_transcription(make_note("other", 2));
        // The object remains usable: the next call on this thread opens a new connection and finds
        // both notes, 1 from the main thread and 1 from here.
        db.close();  // only this thread's connection
        EXPECT_EQ(db.get_transcription_count(), 2);  // reopened on use
    });
    other.join();
    // The main thread's connection was not closed by the other thread and sees the row committed
    // there.
    EXPECT_EQ(db.get_transcription_count(), 2);
}

// SQLite lets one writer in at a time, so eight threads writing at once must wait for each other
// rather than fail. Reading the count after every write mixes readers in.
TEST_F(SyncDatabaseTest, ConcurrentWritersNeverSeeDatabaseLocked) {
    SyncDatabase db(file);
    constexpr int THREADS = 8, NOTES = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < NOTES; ++i) {
                try {
                    // Thread number and index form the key, as in \"3-42\", so no two writes share
                    // a row and the final count must be 8 * 100 = 800.
                    db.upsert_transcription(make_note(std::to_string(t) + "-" + std::to_string(i), i));
                    (void)db.get_transcription_count();
                } catch (const std::exception&) {
                    // Counted rather than rethrown, because an exception that leaves a thread's
                    // function ends the whole program.
                    ++failures;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(db.get_transcription_count(), THREADS * NOTES);
}
