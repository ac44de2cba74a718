// The recording journal reaches the disk on the recorder's writer thread, on a
// clock: at most and at least every JOURNAL_SYNC_SECONDS while blocks arrive,
// and at once when it is the only copy of its audio. A failed or stalled
// flush costs durability, never audio, and never holds up the audio thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "audio/chunked_recorder.h"
#include "audio/session_files.h"
#include "audio_test_fixture.h"
#include "core/log_capture.h"
#include "core/npy.h"
#include "platform/file_sync.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr double BLOCK_SECONDS = 512.0 / 16000;

// Stands in for the disk flush and the clock: records every flush (when, on
// which thread, how much of the journal it covered), then does the real one,
// or fails as a dying disk does, or hangs until released.
class SyncProbe {
public:
    struct Call {
        double at;
        std::thread::id thread;
        std::size_t journal_samples;
        bool ok;
    };

    ChunkedRecorder::JournalSync hooks() {
        return {[this] { return now_.load(); },
                [this](std::FILE* journal, std::string& error) { return sync(journal, error); }};
    }
    void advance(double seconds) { now_ = now_.load() + seconds; }
    double now() const { return now_.load(); }
    void fail_with(int err) { fail_errno_ = err; }
    // The next flush hangs until release().
    void stall() { stalled_ = true; }
    void release() {
        std::lock_guard lock(mutex_);
        if (!released_set_) release_.set_value();
        released_set_ = true;
    }
    bool entered_stall() const { return entered_stall_.load(); }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool sync(std::FILE* journal, std::string& error) {
        if (stalled_.exchange(false)) {
            entered_stall_ = true;
            released_.wait();
        }
        const long end = std::ftell(journal);
        bool ok;
        if (const int err = fail_errno_.load()) {
            error = std::strerror(err);
            ok = false;
        } else {
            ok = platform::flush_stream_to_disk(journal, error);
        }
        std::lock_guard lock(mutex_);
        calls_.push_back({now_.load(), std::this_thread::get_id(), static_cast<std::size_t>(end) / sizeof(float), ok});
        return ok;
    }

    std::atomic<double> now_{1000.0};
    std::atomic<int> fail_errno_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> entered_stall_{false};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool released_set_ = false;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class JournalSyncTest : public AudioFilesTest {
protected:
    // Moves the clock on by a block's length, as a recording at real-time
    // pace would, hands over one block and lets the writer deal with it. The
    // clock stands still while the writer works, so every flush sees the
    // time its block arrived.
    void feed_block(ChunkedRecorder& recorder, std::vector<float>& fed) {
        probe_.advance(BLOCK_SECONDS);
        const AudioBlock block = loud_block(next_index_++);
        recorder.add_audio(block);
        fed.insert(fed.end(), block.begin(), block.end());
        recorder.flush();
    }

    SyncProbe probe_;
    int next_index_ = 0;
};

TEST_F(JournalSyncTest, FlushesOnTheWriterEveryTwoSecondsWhileBlocksArriveAndAfterThey) {
    const auto feeding_thread = std::this_thread::get_id();
    ChunkedRecorder recorder(sessions_dir(), 60, probe_.hooks());
    const fs::path folder = recorder.start_session();
    std::vector<float> fed;
    feed_block(recorder, fed);
    const double opened = probe_.now();  // the journal opened with that block
    std::vector<std::size_t> fed_at_call;  // samples handed in before each flush's block
    for (int i = 1; i < static_cast<int>(10.0 / BLOCK_SECONDS); ++i) {
        const std::size_t before = fed.size();
        feed_block(recorder, fed);
        while (fed_at_call.size() < probe_.calls().size()) fed_at_call.push_back(before);
    }
    const auto calls = probe_.calls();
    ASSERT_EQ(calls.size(), 4u) << "10 s of blocks: a flush at about 2, 4, 6 and 8 s";
    double last = opened;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("flush " + std::to_string(i));
        EXPECT_NE(calls[i].thread, feeding_thread) << "never on the thread that hands the blocks in";
        EXPECT_EQ(calls[i].thread, calls[0].thread) << "always on the recorder's writer";
        EXPECT_TRUE(calls[i].ok);
        EXPECT_GE(calls[i].at - last, ChunkedRecorder::JOURNAL_SYNC_SECONDS) << "at most every 2 s";
        EXPECT_LE(calls[i].at - last, ChunkedRecorder::JOURNAL_SYNC_SECONDS + BLOCK_SECONDS + 1e-9)
            << "at least every 2 s while blocks arrive";
        // Everything the writer had when the flush was due is covered.
        EXPECT_GE(calls[i].journal_samples, fed_at_call[i]);
        last = calls[i].at;
    }

    // Halfway to the next flush: not due yet.
    probe_.advance((last + ChunkedRecorder::JOURNAL_SYNC_SECONDS - probe_.now()) / 2);
    recorder.flush();
    ASSERT_EQ(probe_.calls().size(), 4u) << "not due yet";
    // Blocks stopped arriving: the writer's idle round still brings the
    // unflushed tail to the disk once it is due.
    probe_.advance(2.0);
    ASSERT_TRUE(wait_until([&] { return probe_.calls().size() == 5; }));
    EXPECT_EQ(probe_.calls().back().journal_samples, fed.size());
    EXPECT_EQ(probe_.calls().back().thread, calls[0].thread);
    probe_.advance(5.0);
    recorder.flush();
    EXPECT_EQ(probe_.calls().size(), 5u) << "all of it is on the disk already";

    EXPECT_EQ(read_journal(folder / "chunk_0000.journal"), fed);
    recorder.finish_session();
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder), fed);
}

// Where the journal is left as the only copy of its audio, its tail goes to
// the disk at once, whatever the interval.
enum class Stop { FINISH, FORCE_SAVE, DESTROY_RECORDER };
struct TailCase {
    std::string name;
    Stop stop;
    bool chunk_in_the_way;  // a folder where the chunk file goes: the chunk write fails
    std::string status;     // of the session afterwards
};
TELLWISE_PRINT_ROW_BY_NAME(TailCase)

class JournalTail : public JournalSyncTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(JournalTail, ReachesTheDiskAtOnceWhenTheJournalKeepsTheOnlyCopy) {
    const auto& row = GetParam();
    ScopedLogCapture logs;
    const auto caller = std::this_thread::get_id();
    auto recorder = std::make_unique<ChunkedRecorder>(sessions_dir(), 60, probe_.hooks());
    const fs::path folder = recorder->start_session();
    recorder->flush();
    if (row.chunk_in_the_way) fs::create_directories(folder / "chunk_0000.npy");
    std::vector<float> fed;
    for (int i = 0; i < 20; ++i) {
        const AudioBlock block = loud_block(i);
        recorder->add_audio(block);  // the clock stands still: no flush falls due
        fed.insert(fed.end(), block.begin(), block.end());
    }
    switch (row.stop) {
        case Stop::FINISH: recorder->finish_session(); break;
        case Stop::FORCE_SAVE: recorder->force_save(); break;
        case Stop::DESTROY_RECORDER: recorder.reset(); break;
    }
    const auto calls = probe_.calls();
    ASSERT_EQ(calls.size(), 1u) << "one flush of the tail";
    EXPECT_EQ(calls[0].journal_samples, fed.size()) << "every block handed in before the stop";
    EXPECT_NE(calls[0].thread, caller) << "on the writer, not on the caller's thread";
    if (row.chunk_in_the_way) {
        EXPECT_TRUE(logs->contains("Save failed: "));
    }

    const auto sessions = ChunkedRecorder::list_sessions(sessions_dir());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], row.status);
    EXPECT_EQ(sessions[0]["journal"], "chunk_0000.journal");
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder), fed) << "recoverable from the journal";
    if (recorder && recorder->is_recording()) {
        fs::remove(folder / "chunk_0000.npy");
        recorder->finish_session();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, JournalTail,
    ::testing::Values(TailCase{"finish_with_the_chunk_write_failing", Stop::FINISH, true, "complete"},
                      TailCase{"emergency_save_with_the_chunk_write_failing", Stop::FORCE_SAVE, true, "recording"},
                      TailCase{"recorder_ended_with_the_session_open", Stop::DESTROY_RECORDER, false, "recording"}),
    [](const auto& info) { return info.param.name; });

TEST_F(JournalSyncTest, AWrittenChunkNeedsNoJournalFlushAtTheStop) {
    ChunkedRecorder recorder(sessions_dir(), 60, probe_.hooks());
    const fs::path folder = recorder.start_session();
    std::vector<float> fed;
    for (int i = 0; i < 20; ++i) {
        const AudioBlock block = loud_block(i);
        recorder.add_audio(block);
        fed.insert(fed.end(), block.begin(), block.end());
    }
    recorder.finish_session();
    EXPECT_TRUE(probe_.calls().empty()) << "the chunk file, flushed when written, holds the tail";
    EXPECT_TRUE(list_journal_files(folder).empty());
    EXPECT_EQ(read_npy(folder / "chunk_0000.npy"), fed);
}

TEST_F(JournalSyncTest, AFailingFlushIsLoggedOnceRetriedOnTheIntervalAndLosesNothing) {
    ScopedLogCapture logs;
    ChunkedRecorder recorder(sessions_dir(), 60, probe_.hooks());
    const fs::path folder = recorder.start_session();
    recorder.flush();
    probe_.fail_with(EIO);
    std::vector<float> fed;
    for (int i = 0; i < static_cast<int>(7.0 / BLOCK_SECONDS); ++i) feed_block(recorder, fed);

    const auto failed = probe_.calls();
    ASSERT_EQ(failed.size(), 3u) << "retried every 2 s, no more often";
    for (std::size_t i = 1; i < failed.size(); ++i) {
        EXPECT_FALSE(failed[i].ok);
        EXPECT_GE(failed[i].at - failed[i - 1].at, ChunkedRecorder::JOURNAL_SYNC_SECONDS);
    }
    std::size_t warnings = 0;
    for (const auto& line : logs->lines())
        if (line.find("Cannot flush the recording journal") != std::string::npos) {
            ++warnings;
            EXPECT_NE(line.find((folder / "chunk_0000.journal").string()), std::string::npos) << line;
            EXPECT_NE(line.find(std::strerror(EIO)), std::string::npos) << line;
            EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
        }
    EXPECT_EQ(warnings, 1u) << "reported once, not on every retry";
    EXPECT_EQ(read_journal(folder / "chunk_0000.journal"), fed) << "the journal keeps every block";

    probe_.fail_with(0);  // the disk recovers
    feed_block(recorder, fed);
    probe_.advance(ChunkedRecorder::JOURNAL_SYNC_SECONDS);
    recorder.flush();
    ASSERT_EQ(probe_.calls().size(), 4u);
    EXPECT_TRUE(probe_.calls().back().ok);
    EXPECT_EQ(probe_.calls().back().journal_samples, fed.size());
    EXPECT_TRUE(logs->contains("reaches the disk again"));

    recorder.finish_session();
    EXPECT_EQ(read_npy(folder / "chunk_0000.npy"), fed);
    EXPECT_EQ(ChunkedRecorder::list_sessions(sessions_dir())[0]["status"], "complete");
}

TEST_F(JournalSyncTest, AStalledFlushNeverHoldsUpTheBlocksHandedIn) {
    ChunkedRecorder recorder(sessions_dir(), 60, probe_.hooks());
    // Whatever fails below, the disk comes back before the recorder ends.
    struct Release {
        SyncProbe& probe;
        ~Release() { probe.release(); }
    } release{probe_};
    const fs::path folder = recorder.start_session();
    std::vector<float> fed;
    feed_block(recorder, fed);
    probe_.stall();
    probe_.advance(ChunkedRecorder::JOURNAL_SYNC_SECONDS);
    const AudioBlock first = loud_block(next_index_++);
    recorder.add_audio(first);  // wakes the writer, which finds the flush due
    fed.insert(fed.end(), first.begin(), first.end());
    ASSERT_TRUE(wait_until([&] { return probe_.entered_stall(); })) << "the writer should be flushing";

    // Five seconds of blocks while the disk hangs: each hand-over returns
    // (a wait here would hang the test), and none is dropped.
    for (int i = 0; i < static_cast<int>(5.0 / BLOCK_SECONDS); ++i) {
        const AudioBlock block = loud_block(next_index_++);
        recorder.add_audio(block);
        fed.insert(fed.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(recorder.is_recording());
    EXPECT_EQ(recorder.dropped_blocks(), 0u);
    probe_.release();
    recorder.flush();
    EXPECT_EQ(read_journal(folder / "chunk_0000.journal"), fed);
    recorder.finish_session();
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder), fed);
}

// ------------------------------------------------------ the platform's flush

TEST(FlushStreamToDisk, FlushesAFileAndNamesWhyAPipeCannotBe) {
    TempDir dir;
    std::FILE* file = std::fopen((dir / "journal").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_EQ(std::fwrite(samples, sizeof(float), 4, file), 4u);
    std::string error;
    EXPECT_TRUE(platform::flush_stream_to_disk(file, error)) << error;
    EXPECT_EQ(fs::file_size(dir / "journal"), sizeof(samples)) << "the buffer was handed over first";
    std::fclose(file);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipe = ::fdopen(fds[1], "w");
    ASSERT_NE(pipe, nullptr);
    error.clear();
    EXPECT_FALSE(platform::flush_stream_to_disk(pipe, error));
    EXPECT_EQ(error, std::strerror(EINVAL)) << "a pipe has no disk behind it";
    std::fclose(pipe);
    ::close(fds[0]);
}

}  // namespace
