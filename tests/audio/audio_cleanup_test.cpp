/*
 * Fills a temporary data folder with session, recovery and sync files, runs the cleanup functions
 * on it and checks what is left on disk, what is counted and what is logged. The fixture redirects
 * the user's folders first, so the folder getters used here and by the cleanup code lead into the
 * temporary directory. Cleaning one session counts audio files, while cleaning everything counts a
 * whole session folder as one item. The storage statistics are checked separately against files of
 * known size.
 */
#include "audio/audio_cleanup.h"

#include <gtest/gtest.h>

#include "audio/audio_folders.h"
#include "core/log_capture.h"
#include "support/test_support.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

class AudioCleanupTest : public ::testing::Test {
protected:
    // A session folder holding the given files (each 1,000 bytes).
    fs::path session(const std::string& name, std::initializer_list<std::string> files) {
        const fs::path folder = get_sessions_dir() / name;
        fs::create_directories(folder);
        for (const auto& f : files) write_file(folder / f, std::string(1000, 'x'));
        return folder;
    }
    // Directory iteration has no specified order, so the names are sorted before they are compared
    // with a fixed list.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The order of these two members matters: user_ is built from dir_'s path, so dir_ must be
    // constructed first and destroyed last.
    TempDir dir_;
    IsolatedUser user_{dir_.path()};
};

TEST_F(AudioCleanupTest, DeletesOnlyTheAudioFilesAndKeepsAFolderWithOtherFiles) {
    ScopedLogCapture logs;
    const fs::path folder =
        session("20260101_100000", {"chunk_0000.npy", "chunk_0001.npy", "metadata.json", "notes.txt"});
    // The count covers the two chunks only. notes.txt is neither audio nor metadata, so it keeps
    // the folder alive, and metadata.json stays with it.
    EXPECT_EQ(cleanup_session_audio(folder), 2);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"metadata.json", "notes.txt"}));
    EXPECT_TRUE(logs->contains("Cleaned up 2 audio files from session 20260101_100000"));
}

TEST_F(AudioCleanupTest, RemovesTheFolderWhenOnlyItsMetadataIsLeft) {
    ScopedLogCapture logs;
    const fs::path folder = session("20260101_100000", {"chunk_0000.npy", "chunk_0001.journal", "metadata.json"});
    EXPECT_EQ(cleanup_session_audio(folder), 2) << "an unfinished chunk's journal is audio too";
    // metadata.json does not keep a folder alive on its own: it goes with the folder but is not
    // included in the returned 2.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(logs->contains("Removed empty session folder: 20260101_100000"));
}

TEST_F(AudioCleanupTest, WithoutAFolderCleansTheNewestSession) {
    const fs::path older = session("20260101_100000", {"chunk_0000.npy", "metadata.json"});
    // The longer name sorts after the one it extends, so the session with suffix _2 is the newer
    // of two that started in the same second.
    const fs::path newest = session("20260101_100000_2", {"chunk_0000.npy", "chunk_0001.npy", "metadata.json"});
    write_file(get_sessions_dir() / "zz-notes.txt", "a stray file sorts last but is no session");
    // Had the older session been chosen, the count would be 1, so the 2 already tells which folder
    // was cleaned.
    EXPECT_EQ(cleanup_session_audio(), 2);
    EXPECT_TRUE(fs::exists(get_sessions_dir() / "zz-notes.txt"));
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_EQ(names_in(older), (std::vector<std::string>{"chunk_0000.npy", "metadata.json"}));
}

TEST_F(AudioCleanupTest, NothingToCleanCountsZero) {
    // These calls depend on their order: the sessions folder must not exist for the first one and
    // must still be empty for the second.
    EXPECT_EQ(cleanup_session_audio(), 0) << "no sessions folder";
    fs::create_directories(get_sessions_dir());
    EXPECT_EQ(cleanup_session_audio(), 0) << "empty sessions folder";
    EXPECT_EQ(cleanup_session_audio(get_sessions_dir() / "20990101_000000"), 0) << "missing folder";
    write_file(get_sessions_dir() / "a-file", "x");
    // A regular file given as the session is left in place and counts zero, as a missing path
    // does.
    EXPECT_EQ(cleanup_session_audio(get_sessions_dir() / "a-file"), 0) << "not a folder";
    EXPECT_TRUE(fs::exists(get_sessions_dir() / "a-file"));
    EXPECT_EQ(cleanup_all_audio(), 0);
}

TEST_F(AudioCleanupTest, CleaningAllRemovesSessionsRecoveryFilesAndSyncAudio) {
    ScopedLogCapture logs;
    session("20260101_100000", {"chunk_0000.npy", "metadata.json"});
    // Cleaning this session by itself would keep the folder because of notes.txt. Cleaning
    // everything removes it regardless of its contents.
    session("20260101_110000", {"metadata.json", "notes.txt"});
    write_file(get_recovery_dir() / "audio_buffer.npy", "x");
    write_file(get_recovery_dir() / "audio_metadata.txt", "x");
    write_file(get_sync_audio_dir() / "a.wav", "x");
    write_file(get_sync_audio_dir() / "b.pcm", "x");
    write_file(get_sync_audio_dir() / "keep.txt", "x");

    // 2 session folders + 2 recovery files + 2 sync audio files = 6. The chunk inside the first
    // session adds nothing, and keep.txt is neither deleted nor counted.
    EXPECT_EQ(cleanup_all_audio(), 6);
    // The sessions and recovery folders themselves must survive, since is_empty throws for a path
    // that does not exist.
    EXPECT_TRUE(fs::is_empty(get_sessions_dir()));
    EXPECT_TRUE(fs::is_empty(get_recovery_dir()));
    EXPECT_EQ(names_in(get_sync_audio_dir()), std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(logs->contains("Cleaned up 2 session folders"));
    EXPECT_TRUE(logs->contains("Deleted recovery file: audio_buffer.npy"));
    EXPECT_TRUE(logs->contains("Total cleanup: 6 audio files/folders removed"));
}

TEST_F(AudioCleanupTest, StorageStatsAddUpTheThreeFolders) {
    EXPECT_EQ(get_audio_storage_stats().total_size_mb, 0.0) << "all folders missing";
    session("20260101_100000", {"chunk_0000.npy", "chunk_0001.npy", "metadata.json"});
    session("20260101_110000", {"chunk_0000.journal"});
    write_file(get_recovery_dir() / "audio_buffer.npy", std::string(1048576, 'x'));
    write_file(get_sync_audio_dir() / "a.wav", std::string(524288, 'x'));
    write_file(get_sync_audio_dir() / "b.pcm", std::string(524288, 'x'));

    const AudioStorageStats stats = get_audio_storage_stats();
    EXPECT_EQ(stats.sessions_count, 2);
    // Two .npy files and one journal. metadata.json is left out of both the count and the size, so
    // the sessions add up to 3 × 1,000 bytes and not 4,000.
    EXPECT_EQ(stats.sessions_files, 3);
    // A megabyte is 1,048,576 bytes here. The two sync files of 524,288 bytes therefore make
    // exactly 1.0, and the total is 1.0 + 1.0 + 3000 / 1048576.
    EXPECT_DOUBLE_EQ(stats.sessions_size_mb, 3000.0 / 1048576.0);
    EXPECT_DOUBLE_EQ(stats.recovery_size_mb, 1.0);
    EXPECT_EQ(stats.sync_files, 2);
    EXPECT_DOUBLE_EQ(stats.sync_size_mb, 1.0);
    EXPECT_DOUBLE_EQ(stats.total_size_mb, 2.0 + 3000.0 / 1048576.0);
}

}  // namespace
