/*
 * Tests the crash backup of a recording: the audio blocks gathered so far are written to an .npy
 * file with a small text file beside it, and read back later. save_buffer is given the whole
 * buffer each time and writes at most every 30 seconds unless forced; the writing may still be
 * pending when it returns, so the tests call flush before they read. The fixture's clock now_
 * drives both the interval and the age check, which lets the tests jump in time without waiting.
 * Clearing removes the files, while releasing the buffer keeps them for get_recovery_audio.
 */
#include "audio/audio_buffer_backup.h"

#include <gtest/gtest.h>

#include <regex>

#include "audio_test_fixture.h"
#include "core/log_capture.h"
#include "core/npy.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// The numbers run from first to first + count - 1, so blocks(0, 10) holds 0 to 9. Tests use
// separate number ranges to tell one recording from another.
AudioBlockList blocks(int first, int count) {
    AudioBlockList out;
    for (int i = first; i < first + count; ++i) out.push_back(loud_block(i));
    return out;
}

class AudioBufferBackupTest : public AudioFilesTest {
protected:
    // Waits for pending writes before looking at the file; without the flush a test could read the
    // previous save. A missing file gives an empty vector.
    std::vector<float> saved() {
        backup_.flush();
        return fs::exists(backup_.audio_path()) ? read_npy(backup_.audio_path()) : std::vector<float>{};
    }
};

TEST_F(AudioBufferBackupTest, WritesTheWholeBufferAtMostEveryThirtySeconds) {
    AudioBlockList buffer = blocks(0, 10);
    backup_.save_buffer(buffer);  // the last save is at 0: long ago
    EXPECT_EQ(saved(), join_blocks(buffer));

    buffer.push_back(loud_block(10));
    // Just short of the interval, so block 10 is not written yet. The next step of 0.1 completes
    // the 30 seconds, and that save contains blocks 10 and 11, since the whole buffer is written.
    now_ = now_ + 29.9;
    backup_.save_buffer(buffer);
    EXPECT_EQ(saved().size(), 10u * 512) << "not within 30 seconds";

    buffer.push_back(loud_block(11));
    now_ = now_ + 0.1;
    backup_.save_buffer(buffer);
    EXPECT_EQ(saved(), join_blocks(buffer));

    // Readable by numpy, described by the text file.
    const std::string out = run_python("import numpy; a = numpy.load('" + backup_.audio_path().string() +
                                       "'); print(a.dtype.str, a.shape)");
    // Little-endian 32-bit floats in one dimension: 12 blocks of 512 samples make 6144.
    EXPECT_EQ(out, "<f4 (6144,)\n");
    const auto lines = split_lines(read_file(backup_.metadata_path()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "timestamp=1800000030.0");
    // 6144 samples at 16,000 a second last 0.384 seconds, written with two decimals.
    EXPECT_EQ(lines[1], "duration=0.38");
    EXPECT_EQ(lines[2], "samples=6144");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(saved_at=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << lines[3];
}

// The interval runs from the last write, whichever recording it belonged to. A new recording
// therefore leaves the old file in place for up to 30 seconds unless the caller forces the save.
TEST_F(AudioBufferBackupTest, ARecordingStartingWithinThirtySecondsOfTheLastSaveIsNotWrittenAtOnce) {
    backup_.save_buffer(blocks(0, 5));
    now_ = now_ + 10;
    const AudioBlockList next = blocks(100, 1);
    backup_.save_buffer(next);  // the first speech block of the next recording
    EXPECT_EQ(saved(), join_blocks(blocks(0, 5)));
    backup_.save_buffer(next, true);  // forced: at once
    EXPECT_EQ(saved(), join_blocks(next));
}

TEST_F(AudioBufferBackupTest, TheFileAlwaysHoldsTheLatestWholeBuffer) {
    // Growing, taken and refilled, replaced by another list: every save must
    // write exactly the buffer it was given.
    AudioBlockList buffer;
    // Keeps counting through all steps, so no block number comes twice; it ends at 86, far below
    // the 9000 used for the other recording.
    int next = 0;
    for (int step = 0; step < 12; ++step) {
        for (int i = 0; i < 7; ++i) buffer.push_back(loud_block(next++));
        // Leaves a single block, shorter than what was saved before, so a writer that only
        // appended new blocks would leave old audio in the file.
        if (step == 4) buffer.clear(), buffer.push_back(loud_block(next++));        // taken, refilled
        if (step == 8) buffer = blocks(9000, 3);                                     // another recording
        // The buffer grows from 17 to 18 blocks but starts with a different one; a larger size
        // alone does not mean that the saved part is still valid.
        if (step == 10) buffer.push_front(loud_block(next++));                       // not a continuation
        // One second more than the interval, so every step really writes.
        now_ = now_ + 31;
        backup_.save_buffer(buffer);
        // Stops at the first wrong step, as later steps build on the same buffer.
        ASSERT_EQ(saved(), join_blocks(buffer)) << "step " << step;
    }
    backup_.clear_backup();
    now_ = now_ + 31;
    backup_.save_buffer(buffer);
    EXPECT_EQ(saved(), join_blocks(buffer)) << "after a clear the whole buffer is written again";
}

TEST_F(AudioBufferBackupTest, AClearAfterASaveLeavesNothing) {
    backup_.save_buffer(blocks(0, 50));
    // No flush comes between the two calls, so the save may still be waiting; it must not bring
    // the files back after the clear.
    backup_.clear_backup();  // handed over right behind the save
    EXPECT_FALSE(backup_.has_recovery_audio());
    EXPECT_FALSE(fs::exists(backup_.audio_path()));
    EXPECT_FALSE(fs::exists(backup_.metadata_path()));
    backup_.clear_backup();  // nothing there: fine
    EXPECT_FALSE(backup_.has_recovery_audio());
}

TEST_F(AudioBufferBackupTest, AFailedWriteIsLoggedAndTriedAgainWithTheNextBlock) {
    ScopedLogCapture logs;
    // A directory at the path of the audio file makes opening it for writing fail.
    fs::create_directories(backup_.audio_path());  // a folder in the way
    AudioBlockList buffer = blocks(0, 3);
    backup_.save_buffer(buffer);
    // The failure has to be over before the log is read and before the folder is removed, or the
    // write might succeed after all.
    backup_.flush();
    EXPECT_TRUE(logs->contains("Backup failed: "));
    fs::remove(backup_.audio_path());
    buffer.push_back(loud_block(3));
    // A failed write must not start a new interval. If it did, this save one second later would be
    // skipped and the file would stay missing.
    now_ = now_ + 1;  // well within the interval
    backup_.save_buffer(buffer);
    EXPECT_EQ(saved(), join_blocks(buffer));
}

TEST_F(AudioBufferBackupTest, ReleasingTheBufferKeepsTheFilesAndTheNextSaveIsWhole) {
    const AudioBlockList first = blocks(0, 4);
    backup_.save_buffer(first);
    // Called right behind the save, so a write still pending has to finish with the blocks it was
    // given.
    backup_.release_buffer();
    EXPECT_TRUE(backup_.has_recovery_audio());
    EXPECT_EQ(saved(), join_blocks(first));
    now_ = now_ + 31;
    AudioBlockList grown = first;
    grown.push_back(loud_block(4));
    backup_.save_buffer(grown);
    EXPECT_EQ(saved(), join_blocks(grown));
}

// ---------------------------------------------------------------- retrieval

struct RetrievalCase {
    std::string name;
    std::optional<std::string> metadata;  // absent: no text file
    bool broken_npy;
    bool recovered;
    bool files_remain;
    // Empty means that the log is not checked for this row.
    std::string log_line;
};
TELLWISE_PRINT_ROW_BY_NAME(RetrievalCase)

class Retrieval : public AudioBufferBackupTest, public ::testing::WithParamInterface<RetrievalCase> {};

TEST_P(Retrieval, ReturnsTheAudioOnlyWhenItIsThereAndRecent) {
    const auto& row = GetParam();
    ScopedLogCapture logs;
    // 24,000 samples at 16,000 a second make 1.5 seconds. The row "six_days_old" has no duration
    // line and still expects 1.5, so the length cannot depend on the text file.
    const std::vector<float> audio(24000, 0.25f);
    fs::create_directories(recovery_dir());
    // Starts with the magic bytes of the NumPy format, so the file looks right at first and fails
    // only when the rest is read.
    if (row.broken_npy) write_file(backup_.audio_path(), "\x93NUMPY garbage");
    else write_npy(backup_.audio_path(), audio);
    if (row.metadata) write_file(backup_.metadata_path(), *row.metadata);

    // The age is the clock minus the timestamp: 1799481600 is 518,400 seconds back, six days, and
    // is accepted; 1799308800 is 691,200 seconds back, eight days, and is too old.
    const auto got = backup_.get_recovery_audio();
    EXPECT_EQ(got.has_value(), row.recovered);
    if (got) {
        EXPECT_EQ(got->audio, audio);
        EXPECT_DOUBLE_EQ(got->duration_seconds, 1.5);
    }
    // Audio that is too old is deleted, but files that could not be read stay on disk.
    EXPECT_EQ(fs::exists(backup_.audio_path()), row.files_remain);
    if (!row.log_line.empty()) {
        EXPECT_TRUE(logs->contains(row.log_line)) << row.log_line;
    }
}

// The clock stands at 1,800,000,000.
INSTANTIATE_TEST_SUITE_P(
    Files, Retrieval,
    ::testing::Values(
        RetrievalCase{"saved_an_hour_ago", "timestamp=1799996400.5\nduration=1.50\nsamples=24000\nsaved_at=x\n",
                      false, true, true, ""},
        RetrievalCase{"six_days_old", "timestamp=1799481600.0\n", false, true, true, ""},
        RetrievalCase{"eight_days_old_is_discarded", "timestamp=1799308800.0\nduration=1.50\n", false, false, false,
                      "Recovery audio too old (>7 days), discarding"},
        RetrievalCase{"no_timestamp_counts_as_ancient", "duration=1.50\nsamples=24000\n", false, false, false,
                      "Recovery audio too old (>7 days), discarding"},
        RetrievalCase{"unreadable_timestamp", "timestamp=yesterday\n", false, false, true,
                      "Recovery failed: could not convert string to float: 'yesterday'"},
        RetrievalCase{"broken_audio_file", "timestamp=1799996400.5\n", true, false, true, "Recovery failed: "},
        RetrievalCase{"audio_without_its_text_file", std::nullopt, false, false, true, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
