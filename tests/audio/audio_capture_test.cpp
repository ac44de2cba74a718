// The capture's block handler on its own: what PortAudio's status flags do,
// the bounded queue and the callback list, without a sound device.
#include "audio/audio_capture.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <thread>

#include "support/block_collector.h"
#include "support/test_support.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;

namespace {

const std::vector<float> SAMPLES(512, 0.25f);

// One row: the flags passed to the handler and what must follow. An empty line means nothing at
// all may be printed, because the test compares the whole captured output.
struct StatusCase {
    std::string name;
    unsigned long flags;
    bool delivered;
    bool lost_microphone;
    std::string line;  // written to standard output
};
TELLWISE_PRINT_ROW_BY_NAME(StatusCase)

class BlockStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BlockStatus, DeliversOrDropsTheBlockAndSaysWhy) {
    const auto& row = GetParam();
    BlockCollector blocks;
    AudioCapture capture;
    std::vector<std::string> errors;
    // The handler is called straight from the test thread and the counts are read right after it
    // returns, so the callbacks have to run inside handle_block and not later.
    capture.add_callback([&](const AudioBlock& b) { blocks.add(b); });
    capture.set_error_callback([&](const std::string& m) { errors.push_back(m); });

    testing::internal::CaptureStdout();
    // Every row expects paContinue, even a lost microphone: any other result would make PortAudio
    // stop calling the stream's callback.
    EXPECT_EQ(capture.handle_block(SAMPLES.data(), 512, row.flags), paContinue);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(blocks.count(), row.delivered ? 1u : 0u);
    // A block has two ways out, the callbacks and the queue, and a dropped one must show up in
    // neither. The zero time-out makes this a plain look at the queue, without waiting.
    EXPECT_EQ(capture.get_audio_chunk(0s).has_value(), row.delivered);
    EXPECT_EQ(errors, row.lost_microphone ? std::vector<std::string>{"Microphone disconnected"}
                                          : std::vector<std::string>{});
    EXPECT_EQ(out, row.line.empty() ? "" : row.line + "\n");
    if (row.delivered) {
        EXPECT_EQ(std::vector<float>(blocks.blocks()[0].begin(), blocks.blocks()[0].end()), SAMPLES);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BlockStatus,
    ::testing::Values(
        StatusCase{"clean_block", 0, true, false, ""},
        StatusCase{"input_underflow_is_a_lost_microphone", paInputUnderflow, false, true,
                   "[Tellwise] Audio error: input underflow"},
        StatusCase{"underflow_wins_over_overflow", paInputUnderflow | paInputOverflow, false, true,
                   "[Tellwise] Audio error: input underflow, input overflow"},
        StatusCase{"input_overflow_is_delivered", paInputOverflow, true, false,
                   "[Tellwise] Audio buffer overflow (this warning is rate-limited)"},
        StatusCase{"other_status_is_delivered", paPrimingOutput, true, false,
                   "[Tellwise] Audio status: priming output"}),
    [](const auto& info) { return info.param.name; });

TEST(AudioCaptureHandler, ABurstOfOverflowsWritesOneLine) {
    BlockCollector blocks;
    AudioCapture capture;
    capture.add_callback([&](const AudioBlock& b) { blocks.add(b); });
    testing::internal::CaptureStdout();
    // The limit applies to the message, not to the audio: 200 overflows give one line but still
    // 200 delivered blocks.
    for (int i = 0; i < 200; ++i) capture.handle_block(SAMPLES.data(), 512, paInputOverflow);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Tellwise] Audio buffer overflow (this warning is rate-limited)\n");
    EXPECT_EQ(blocks.count(), 200u);
}

TEST(AudioCaptureHandler, TheQueueKeepsOnlyTheMostRecentBlocksInOrder) {
    AudioCapture capture;
    for (int i = 0; i < 100; ++i) {
        // Each block is filled with its own index, so its first sample tells which one it is. The
        // vector is gone after each pass, so the reads below also need the queue to hold its own
        // copy of the samples.
        const std::vector<float> block(512, static_cast<float>(i));
        capture.handle_block(block.data(), 512, 0);
    }
    // The oldest survivor is 100 minus the capacity; a capacity of 30, say, would leave blocks 70
    // to 99. The capacity must not exceed 100, or this unsigned subtraction wraps round and the
    // loop checks nothing.
    for (std::size_t i = 100 - AudioCapture::QUEUE_CAPACITY; i < 100; ++i) {
        const auto block = capture.get_audio_chunk(0s);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ((*block)[0], static_cast<float>(i));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture.get_audio_chunk(50ms).has_value());
    // The loop above has emptied the queue, so this call has to wait; 45 ms leaves a little slack
    // under the 50 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms) << "waits for the time-out";

    capture.handle_block(SAMPLES.data(), 512, 0);
    capture.clear_queue();
    EXPECT_FALSE(capture.get_audio_chunk(0s).has_value());
}

TEST(AudioCaptureHandler, APollerWaitingForABlockGetsItWhenItArrives) {
    AudioCapture capture;
    std::thread producer([&] {
        std::this_thread::sleep_for(50ms);
        capture.handle_block(SAMPLES.data(), 512, 0);
    });
    // The 30 s is only a ceiling. EXPECT rather than ASSERT lets a failure still reach the join,
    // since destroying a joinable thread ends the program.
    EXPECT_TRUE(capture.get_audio_chunk(30s).has_value());
    producer.join();
}

TEST(AudioCaptureHandler, CallbacksComeAndGoWhileBlocksAreDelivered) {
    AudioCapture capture;
    std::atomic<int> always{0};
    capture.add_callback([&](const AudioBlock&) { ++always; });
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            capture.handle_block(SAMPLES.data(), 512, 0);
            std::this_thread::sleep_for(10us);
        }
    });
    std::atomic<int> calls{0};
    for (int i = 0; i < 2000; ++i) {
        const auto id = capture.add_callback([&](const AudioBlock&) { ++calls; });
        capture.remove_callback(id);
    }
    // Ten more deliveries after the last removal show that the feeder survived the churn of
    // callbacks.
    const int seen = always.load();
    while (always.load() < seen + 10) std::this_thread::yield();
    done = true;
    feeder.join();
    // Read only after the join: from here this thread alone delivers blocks, so one more must add
    // exactly one to always and nothing to calls.
    const int settled = calls.load();
    const int before = always.load();
    capture.handle_block(SAMPLES.data(), 512, 0);
    EXPECT_EQ(calls.load(), settled) << "removed callbacks get nothing more";
    EXPECT_EQ(always.load(), before + 1) << "the one that stayed still gets every block";
    capture.remove_callback(12345);  // never registered: nothing happens
}

}  // namespace
