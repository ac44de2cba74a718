// Live transcription on the tiny test model with real speech: recordings are
// put together from the golden utterances and fed block by block, faster
// than real time, with pauses only where a test needs the worker to have
// finished a chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_hub.h"
#include "stdout_capture.h"
#include "stt/streaming_transcriber.h"
#include "stt/whisper_stt.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

constexpr int RATE = 16000;
constexpr std::size_t BLOCK = 1600;  // 0.1 s, as the capture delivers them

std::size_t samples(double seconds) {
    return static_cast<std::size_t>(seconds * RATE + 0.5);
}

std::vector<float> golden(const std::string& id) {
    return read_wav_samples(golden_dir() / "wav" / (id + ".wav"));
}

// Utterances laid at fixed offsets on silence. The test model knows the
// golden utterances only one at a time (two in one stretch of audio come back
// as some other memorised sentence), so each chunk a test lets the worker cut
// holds exactly one; the offsets were checked against the model.
struct Placed {
    const char* id;
    double at_sec;
};
std::vector<float> compose(std::initializer_list<Placed> parts, double total_sec) {
    std::vector<float> audio(samples(total_sec), 0.0f);
    for (const auto& p : parts) {
        const auto clip = golden(p.id);
        const std::size_t at = samples(p.at_sec);
        if (at + clip.size() > audio.size()) throw std::logic_error(std::string("no room for ") + p.id);
        std::copy(clip.begin(), clip.end(), audio.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return audio;
}

// What the receivers saw, in order.
class Receiver {
public:
    void attach(StreamingTranscriber& s) {
        s.set_callbacks(
            [this](const std::string& text, int n) {
                std::lock_guard lock(mutex_);
                partials.emplace_back(text, n);
            },
            [this](const std::string& text, double duration) {
                std::lock_guard lock(mutex_);
                finals.emplace_back(text, duration);
                changed_.notify_all();
            },
            [this](int percent) {
                std::lock_guard lock(mutex_);
                progress.push_back(percent);
            });
    }
    // stop(true) gives up waiting after a while, which a loaded machine
    // can reach: a test waits for the result itself.
    bool wait_for_final(std::size_t count = 1, std::chrono::seconds timeout = 120s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return finals.size() >= count; });
    }
    std::vector<std::pair<std::string, int>> partials;
    std::vector<std::pair<std::string, double>> finals;
    std::vector<int> progress;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Feeds audio[from, to) in capture-sized blocks.
void feed(StreamingTranscriber& s, const std::vector<float>& audio, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += BLOCK) s.feed_audio(AudioBlock(audio.data() + i, std::min(BLOCK, to - i)));
}

// `needle` written exactly `times` times (the output is read on another thread).
void expect_line(const StdoutCapture& out, const std::string& needle, int times = 1) {
    EXPECT_TRUE(out.wait_for(needle, 30s, times)) << "missing: " << needle << "\n" << out.text();
    EXPECT_EQ(out.count(needle), times) << needle;
}

// 0 first, then values that only rise, up to 95 at most, and 100 once, last.
void expect_progress_rises_once_to_100(const std::vector<int>& progress, bool with_final_transcription) {
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    if (!with_final_transcription) {
        EXPECT_EQ(progress, std::vector<int>{100});
        return;
    }
    EXPECT_EQ(progress.front(), 0);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << "at " << i;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 95);
}

// One recording from start() on, with its diagnostic output and what the
// receivers saw.
struct LiveRecording {
    explicit LiveRecording(WhisperSTT& stt) : streamer(stt) {
        receiver.attach(streamer);
        streamer.start();
    }
    // Feeds audio[from_sec, to_sec) and waits until the chunks cover all of
    // it, so the worker cuts its next chunk exactly there.
    bool feed_chunk(const std::vector<float>& audio, double from_sec, double to_sec) {
        feed(streamer, audio, samples(from_sec), samples(to_sec));
        return wait_until([&] { return streamer.last_chunk_end() == samples(to_sec); }, 120s);
    }
    void feed_rest(const std::vector<float>& audio, double from_sec = 0.0) {
        feed(streamer, audio, samples(from_sec), audio.size());
    }

    StdoutCapture out;  // outlives the streamer's last line
    Receiver receiver;  // outlives the streamer's worker
    StreamingTranscriber streamer;
};

class StreamingTranscriberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { model_ = LoadedTinyTranscriber::create_if_available(); }
    static void TearDownTestSuite() { model_.reset(); }
    void SetUp() override { TELLWISE_REQUIRE_TINY_MODEL(); }
    static WhisperSTT& stt() { return model_->stt(); }

    static inline std::unique_ptr<LoadedTinyTranscriber> model_;
};

const std::string FOX = "The quick brown fox jumps over the lazy dog.";

TEST_F(StreamingTranscriberTest, ThirtySecondsInTwoChunksAndAFinalPassOverTheTail) {
    // The first sentence lies wholly inside the first overlap (9 s to 12 s),
    // so both chunks hear it; the second comes after the last chunk.
    const auto audio = compose({{"s02", 8.94}, {"s10", 24.5}}, 30.0);
    LiveRecording r(stt());
    ASSERT_TRUE(r.feed_chunk(audio, 0.0, 12.0));
    ASSERT_TRUE(r.feed_chunk(audio, 12.0, 24.0));
    r.feed_rest(audio, 24.0);
    EXPECT_DOUBLE_EQ(r.streamer.get_buffer_duration(), 30.0);
    r.streamer.stop();
    ASSERT_TRUE(r.receiver.wait_for_final());
    r.streamer.stop();  // a second stop does nothing
    r.streamer.stop(true);

    expect_line(r.out, "[StreamingTranscriber] Chunk 1 (0.0s to 12.0s): 'The quick brown fox");
    expect_line(r.out, "[StreamingTranscriber] Chunk 2 (9.0s to 24.0s): 'The quick brown fox");
    expect_line(r.out, "[StreamingTranscriber] Chunk 2: 9 word(s) repeated from the overlap dropped");
    expect_line(r.out, "[StreamingTranscriber] Final pass: transcribing the last 6.0s");
    expect_line(r.out, "[StreamingTranscriber] Complete: 30.0s recorded, 3 chunks");
    EXPECT_EQ(r.out.count("[StreamingTranscriber] Stopping..."), 1);

    // Heard twice, kept once.
    const std::vector<std::pair<std::string, int>> partials{{FOX, 1}, {FOX, 2}};
    EXPECT_EQ(r.receiver.partials, partials);
    EXPECT_EQ(r.streamer.chunks_transcribed(), 2);

    ASSERT_EQ(r.receiver.finals.size(), 1u);
    EXPECT_EQ(r.receiver.finals[0].first, FOX + " Open a new paragraph.");
    EXPECT_DOUBLE_EQ(r.receiver.finals[0].second, 30.0);
    EXPECT_EQ(r.receiver.finals[0].first, r.streamer.get_transcript());
    expect_progress_rises_once_to_100(r.receiver.progress, true);
}

TEST_F(StreamingTranscriberTest, ShortRecordingIsTranscribedWholeByTheFinalPass) {
    LiveRecording r(stt());
    r.feed_rest(compose({{"s02", 0.5}}, 5.0));
    r.streamer.stop(true);
    ASSERT_TRUE(r.receiver.wait_for_final());

    ASSERT_EQ(r.receiver.finals.size(), 1u);
    EXPECT_EQ(r.receiver.finals[0], std::make_pair(FOX, 5.0));
    EXPECT_TRUE(r.receiver.partials.empty());
    expect_line(r.out, "[StreamingTranscriber] Final pass: transcribing the last 5.0s");
    expect_progress_rises_once_to_100(r.receiver.progress, true);
}

TEST_F(StreamingTranscriberTest, TailUnderHalfASecondIsSkipped) {
    const auto audio = compose({{"s17", 5.0}}, 12.2);
    LiveRecording r(stt());
    ASSERT_TRUE(r.feed_chunk(audio, 0.0, 12.0));
    r.feed_rest(audio, 12.0);
    r.streamer.stop(true);
    ASSERT_TRUE(r.receiver.wait_for_final());

    ASSERT_EQ(r.receiver.finals.size(), 1u);
    EXPECT_EQ(r.receiver.finals[0].first, "Can you hear me?");
    EXPECT_NEAR(r.receiver.finals[0].second, 12.2, 1e-9);
    expect_line(r.out, "[StreamingTranscriber] Skipped the last 0.20s: too short to transcribe");
    EXPECT_EQ(r.out.count("Final pass: transcribing"), 0);
    expect_progress_rises_once_to_100(r.receiver.progress, false);
}

TEST_F(StreamingTranscriberTest, StopDuringAChunkDropsQueuedChunksAndLosesNoText) {
    LiveRecording r(stt());
    // All 20 s at once: every block after the 12 s mark queues a chunk
    // command, up to the bound, while the worker is still on the first.
    r.feed_rest(compose({{"s02", 0.5}}, 20.0));
    r.streamer.stop(true);
    ASSERT_TRUE(r.receiver.wait_for_final());

    expect_line(r.out, "[StreamingTranscriber] Dropped ");
    ASSERT_EQ(r.receiver.finals.size(), 1u);
    EXPECT_EQ(r.receiver.finals[0], std::make_pair(FOX, 20.0));
    EXPECT_EQ(r.receiver.progress.back(), 100);
}

TEST_F(StreamingTranscriberTest, ObjectIsReusedForTheNextRecording) {
    StreamingTranscriber streamer(stt());
    Receiver receiver;
    receiver.attach(streamer);
    for (const char* id : {"s11", "s17"}) {
        streamer.start();
        streamer.start();  // already running: nothing
        const auto audio = golden(id);
        feed(streamer, audio, 0, audio.size());
        streamer.stop(true);
    }
    ASSERT_TRUE(receiver.wait_for_final(2));
    ASSERT_EQ(receiver.finals.size(), 2u);
    EXPECT_EQ(receiver.finals[0].first, "What time is it?");
    EXPECT_EQ(receiver.finals[1].first, "Can you hear me?");
}

// ---- without a model's output ----

TEST(StreamingTranscriberLifecycle, EmptyRecordingGivesEmptyTextAndZeroDuration) {
    WhisperSTT unused;  // never asked to transcribe
    StdoutCapture out;
    StreamingTranscriber streamer(unused);
    expect_line(out, "[StreamingTranscriber] Natural flow mode: 12.0s chunks, 3.0s overlap, 6.0s minimum");
    Receiver receiver;
    receiver.attach(streamer);
    streamer.stop(true);  // before start: nothing
    streamer.start();
    EXPECT_TRUE(streamer.is_running());
    streamer.stop(true);
    EXPECT_FALSE(streamer.is_running());
    ASSERT_TRUE(receiver.wait_for_final());
    streamer.feed_audio(AudioBlock(std::vector<float>(BLOCK, 0.1f)));  // after stop: ignored
    EXPECT_EQ(streamer.get_buffer_duration(), 0.0);
    ASSERT_EQ(receiver.finals.size(), 1u);
    EXPECT_EQ(receiver.finals[0], std::make_pair(std::string(), 0.0));
    EXPECT_EQ(receiver.progress, std::vector<int>{100});
    EXPECT_FALSE(unused.is_loaded());
    expect_line(out, "[StreamingTranscriber] Starting...");
    expect_line(out, "[StreamingTranscriber] Stopping...");
}

TEST(StreamingTranscriberLifecycle, FailingTranscriberStillDeliversTheFinalResult) {
    TempDir tmp;
    IsolatedUser user{tmp.path()};
    ScopedEnv env{{"HF_ENDPOINT", unreachable_endpoint()}};
    clear_proxy_variables(env);
    WhisperConfig config;
    config.model_size = WhisperModelSize::SMALL;  // not cached, and the Hub is unreachable
    WhisperSTT missing(config);
    StdoutCapture out;
    StreamingTranscriber streamer(missing);
    Receiver receiver;
    receiver.attach(streamer);
    streamer.start();
    const std::vector<float> noise(samples(13.0), 0.01f);
    feed(streamer, noise, 0, noise.size());
    ASSERT_TRUE(out.wait_for("[StreamingTranscriber] Transcription error: ", 60s)) << out.text();
    EXPECT_EQ(streamer.last_chunk_end(), 0u) << "the failed chunk's audio is left for the next step";
    streamer.stop(true);
    ASSERT_TRUE(receiver.wait_for_final());

    expect_line(out, "[StreamingTranscriber] Final pass: transcribing the last 13.0s");
    expect_line(out, "[StreamingTranscriber] Final transcription error: ");
    ASSERT_EQ(receiver.finals.size(), 1u);
    EXPECT_EQ(receiver.finals[0].first, "");
    EXPECT_DOUBLE_EQ(receiver.finals[0].second, 13.0);
    EXPECT_EQ(receiver.progress.front(), 0);
    EXPECT_EQ(receiver.progress.back(), 100);
}

// ---- the final pass's progress curve ----

struct ProgressCase {
    const char* name;
    double elapsed, estimate;
    int expected;
};
TELLWISE_PRINT_ROW_BY_NAME(ProgressCase)

class FinalPassProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(FinalPassProgress, RisesFastThenHoldsAt95) {
    const auto& c = GetParam();
    EXPECT_EQ(StreamingTranscriber::final_pass_progress(c.elapsed, c.estimate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Curve, FinalPassProgress,
                         ::testing::Values(ProgressCase{"start", 0.0, 5.0, 0},
                                           ProgressCase{"one_second_of_five", 1.0, 5.0, 32},
                                           ProgressCase{"half_way", 2.5, 5.0, 61},
                                           ProgressCase{"estimate_reached", 5.0, 5.0, 95},
                                           ProgressCase{"overrun_holds", 60.0, 5.0, 95},
                                           ProgressCase{"minimum_estimate", 0.5, 1.0, 61}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellwise::test
