/*
 * Exercises a named writer thread that passes posted audio blocks to a handler and runs posted
 * tasks, all in one queue. Blocks are dropped and counted when the queue is full, so the posting
 * thread is not held up by a slow handler. Callers synchronise through wait_idle, run_and_wait or
 * the destructor, and only after one of these do the tests read what the handler or a task wrote.
 */
#include "audio/audio_writer_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

#include "core/log_capture.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;

namespace {

TEST(AudioWriterThread, PostingNeverWaitsForAStalledWriterAndCountsWhatItDrops) {
    ScopedLogCapture logs;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    {
        AudioWriterThread writer("stalled", 8, [&](const AudioBlock&) {
            released.wait();  // the disk hangs
            ++handled;
        });
        const auto start = std::chrono::steady_clock::now();
        int accepted = 0;
        // post_block returns whether the block was taken, so adding up the results gives the
        // number accepted.
        for (int i = 0; i < 100; ++i) accepted += writer.post_block(AudioBlock(std::vector<float>(4, 0.5f)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "posting must not wait for the writer";
        EXPECT_LE(accepted, 9) << "the queue holds 8 (one more may be in the writer's hands)";
        // Each of the 100 blocks is either accepted or counted as dropped. If 9 were accepted, 91
        // must be reported.
        EXPECT_EQ(writer.dropped_blocks(), static_cast<std::uint64_t>(100 - accepted));
        // The handler must be released before wait_idle, which would otherwise wait for a handler
        // that cannot finish.
        release.set_value();
        writer.wait_idle();
        EXPECT_EQ(handled.load(), accepted);
    }
    // Checked after the scope has closed, when the writer is destroyed and its report must have
    // been logged.
    EXPECT_TRUE(logs->contains("Audio writer 'stalled' could not keep up:")) << "drops are reported";
}

TEST(AudioWriterThread, TasksRunAfterTheBlocksPostedBeforeThemAndInOrder) {
    std::vector<std::string> events;  // writer thread only until wait_idle returns
    // The handler records each block's size, so the sizes 1, 2 and 3 identify the blocks in the
    // event list.
    AudioWriterThread writer("ordered", 64,
                             [&](const AudioBlock& b) { events.push_back("block " + std::to_string(b.size())); });
    writer.post_block(AudioBlock(std::vector<float>(1)));
    writer.post([&] { events.push_back("task A"); });
    writer.post_block(AudioBlock(std::vector<float>(2)));
    writer.post_block(AudioBlock(std::vector<float>(3)));
    writer.post([&] { events.push_back("task B"); });
    writer.wait_idle();
    EXPECT_EQ(events, (std::vector<std::string>{"block 1", "task A", "block 2", "block 3", "task B"}));
}

TEST(AudioWriterThread, RunAndWaitReturnsTheTasksErrorAndTheWriterGoesOn) {
    ScopedLogCapture logs;
    AudioWriterThread writer("failing", 4, [](const AudioBlock&) {});
    EXPECT_THROW(writer.run_and_wait([] { throw std::runtime_error("disk full"); }), std::runtime_error);
    // Nobody waits for this task, so its exception can only reach the log. It must not end the
    // writer thread.
    writer.post([] { throw std::runtime_error("unseen failure"); });
    int after = 0;
    // This task is queued behind the failing one, so its return also shows that the failure has
    // been handled and the log can be read.
    writer.run_and_wait([&] { after = 1; });
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(logs->contains("Audio writer 'failing': unseen failure"));
}

TEST(AudioWriterThread, TheDestructorFinishesWhatWasPosted) {
    std::atomic<int> handled{0};
    {
        AudioWriterThread writer("closing", 1024, [&](const AudioBlock&) {
            std::this_thread::sleep_for(1ms);
            ++handled;
        });
        // 200 blocks fit in the queue of 1,024, so none can be dropped. At 1 ms or more each, many
        // are still waiting when the scope ends, and the destructor has to work through them.
        for (int i = 0; i < 200; ++i) writer.post_block(AudioBlock(std::vector<float>(1)));
    }
    EXPECT_EQ(handled.load(), 200);
}

}  // namespace
