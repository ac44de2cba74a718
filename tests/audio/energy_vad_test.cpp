/*
 * Feeds synthetic loud and quiet blocks to EnergyVAD and checks the returned states, the
 * callbacks, the speech buffer, and what the recorder and backup hold afterwards. Two
 * parameterised suites cover the decision on one block and the counting that starts and ends
 * speech; the other tests use a fixture with 250 ms onset and 1200 ms silence. A 512-sample block
 * counts as 32 ms, so 8 loud blocks (256 ms) start speech and 38 quiet ones (1216 ms) end it,
 * numbers that recur below. Starting speech opens a session in the fixture's recorder, so a test
 * that stops while speaking closes it through reset() or finish_session().
 */
#include "audio/energy_vad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "audio/session_files.h"
#include "audio_test_fixture.h"
#include "core/logging_config.h"
#include "core/npy.h"
#include "core/log_capture.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

// ---------------------------------------------------------------- energy test

struct EnergyCase {
    std::string name;
    // With all samples equal, the block's RMS is the absolute value of this number, so a row can
    // state the RMS it wants directly.
    float sample;              // every sample of the block
    double energy_threshold;
    bool speech;
    double probability;
};
TELLWISE_PRINT_ROW_BY_NAME(EnergyCase)

class EnergyDecision : public AudioFilesTest, public ::testing::WithParamInterface<EnergyCase> {};

TEST_P(EnergyDecision, ClassifiesOneBlock) {
    const auto& row = GetParam();
    VADConfig config;
    config.energy_threshold = row.energy_threshold;
    config.min_speech_ms = 32;  // one speech block is enough to start
    EnergyVAD vad(config, &recorder_, &backup_);
    const AudioBlock block(std::vector<float>(512, row.sample));
    const auto [state, probability] = vad.process_audio(block);
    // The sample is a float and the threshold a double, so 0.00015f against 0.0001 lands only
    // close to 0.5; the tolerance absorbs the rounding.
    EXPECT_NEAR(probability, row.probability, 1e-3);
    EXPECT_EQ(state, row.speech ? VADState::SPEAKING : VADState::SILENCE);
    EXPECT_EQ(vad.has_speech_data(), row.speech);
    vad.reset();
}

// The half-sure row fits (rms - threshold) / threshold: 0.00005 / 0.0001 = 0.5. Float and double
// both hold 0.125 exactly, so that row tests true equality. In the noise-floor row the RMS is nine
// times the configured threshold and still counts as silence, so the limit in effect there is at
// least 0.00009.
INSTANTIATE_TEST_SUITE_P(
    Blocks, EnergyDecision,
    ::testing::Values(EnergyCase{"digital_silence", 0.0f, 0.0001, false, 0.0},
                      EnergyCase{"rms_0_0002_is_certain_speech", 0.0002f, 0.0001, true, 1.0},
                      EnergyCase{"rms_0_00015_is_half_sure_speech", 0.00015f, 0.0001, true, 0.5},
                      EnergyCase{"rms_at_the_threshold_is_not_speech", 0.125f, 0.125, false, 0.0},
                      EnergyCase{"noise_floor_lifts_a_tiny_threshold", 0.00009f, 0.00001, false, 0.0},
                      EnergyCase{"loud_speech", 0.3f, 0.0001, true, 1.0}),
    [](const auto& info) { return info.param.name; });

// --------------------------------------------------------------- state machine

// "L8 Q38": eight loud blocks, then 38 quiet ones.
std::vector<bool> pattern(const std::string& text) {
    // The letter sets the kind and the digits the run length, so "L7 Q1 L8" expands to 16 entries
    // with the one false at index 7. Any first letter other than L counts as quiet, and a part
    // without digits makes std::stoi throw.
    std::vector<bool> loud;
    std::istringstream in(text);
    std::string part;
    while (in >> part) loud.insert(loud.end(), std::stoi(part.substr(1)), part[0] == 'L');
    return loud;
}

struct TimingCase {
    std::string name;
    std::string blocks;
    int min_speech_ms;
    int min_silence_ms;
    // Indexes are zero-based over the expanded pattern: in "L8 Q38 L3" speech starts at 7 and ends
    // at 8 + 38 - 1 = 45.
    int start_at;  // block whose processing starts speech, or -1
    int end_at;    // block whose processing ends it, or -1
};
TELLWISE_PRINT_ROW_BY_NAME(TimingCase)

class SpeechTiming : public AudioFilesTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(SpeechTiming, StartsAndEndsOnTheRightBlock) {
    const auto& row = GetParam();
    EnergyVAD vad(VADConfig{.min_speech_ms = row.min_speech_ms, .min_silence_ms = row.min_silence_ms}, &recorder_,
                  &backup_);
    std::vector<int> starts, ends;
    std::vector<std::size_t> recording_sizes;
    // Both callbacks capture this by reference and run inside process_audio(), so what they store
    // is the index of the block being processed.
    int current = -1;
    vad.set_callbacks([&] { starts.push_back(current); },
                      [&](const std::vector<float>& r) {
                          ends.push_back(current);
                          recording_sizes.push_back(r.size());
                      });
    const auto loud = pattern(row.blocks);
    for (current = 0; current < static_cast<int>(loud.size()); ++current) {
        const auto [state, p] = vad.process_audio(loud[current] ? loud_block(current) : quiet_block());
        // The starting block already returns SPEAKING and the ending block already returns
        // SILENCE, so speech covers the half-open range from start_at up to, but not including,
        // end_at.
        const bool speaking = row.start_at >= 0 && current >= row.start_at && (row.end_at < 0 || current < row.end_at);
        ASSERT_EQ(state, speaking ? VADState::SPEAKING : VADState::SILENCE) << "after block " << current;
    }
    // Comparing whole vectors also rejects an extra start or end, such as one set off by the
    // trailing L3.
    EXPECT_EQ(starts, row.start_at < 0 ? std::vector<int>{} : std::vector<int>{row.start_at});
    EXPECT_EQ(ends, row.end_at < 0 ? std::vector<int>{} : std::vector<int>{row.end_at});
    if (row.end_at >= 0) {
        // The recording comes from the session: the unbroken loud run that
        // started speech, then every block up to the end.
        int onset_start = row.start_at;
        while (onset_start > 0 && loud[onset_start - 1]) --onset_start;
        ASSERT_EQ(recording_sizes.size(), 1u);
        // For "L8 Q37 L1 Q38" the walk back reaches 0, so the recording must hold (83 + 1 - 0) *
        // 512 = 43008 samples.
        EXPECT_EQ(recording_sizes[0], static_cast<std::size_t>(row.end_at + 1 - onset_start) * 512);
        EXPECT_FALSE(recorder_.is_recording());
    }
    // Rows that start speech but never end it still have a session open here.
    vad.reset();
}

// The rows sit on both sides of each limit: 7 loud blocks make 224 ms and miss 250, 37 quiet ones
// make 1184 ms and miss 1200. The 100 ms onset needs 4 blocks because 3 give only 96 ms.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SpeechTiming,
    ::testing::Values(TimingCase{"speech_starts_on_the_8th_loud_block", "L8", 250, 1200, 7, -1},
                      TimingCase{"seven_loud_blocks_are_not_speech_yet", "L7", 250, 1200, -1, -1},
                      TimingCase{"a_quiet_block_after_seven_loud_restarts_the_count", "L7 Q1 L8", 250, 1200, 15, -1},
                      TimingCase{"speech_ends_on_the_38th_quiet_block", "L8 Q38 L3", 250, 1200, 7, 45},
                      TimingCase{"thirty_seven_quiet_blocks_do_not_end_speech", "L8 Q37", 250, 1200, 7, -1},
                      TimingCase{"a_loud_block_resets_the_silence_count", "L8 Q37 L1 Q38", 250, 1200, 7, 83},
                      TimingCase{"default_onset_of_100ms_takes_four_blocks", "Q2 L4", 100, 1200, 5, -1},
                      TimingCase{"quiet_blocks_in_silence_change_nothing", "Q50", 250, 1200, -1, -1}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ behaviour

class EnergyVADTest : public AudioFilesTest {
protected:
    // The recorder and backup come from the base class, so they are built before this detector and
    // destroyed after it, as the pointers passed here require.
    EnergyVAD vad_{VADConfig{.min_speech_ms = 250, .min_silence_ms = 1200}, &recorder_, &backup_};
};

// The blocks that made up the onset are the start of the first word: the
// recording read back from disk must begin with them.
TEST_F(EnergyVADTest, TheRecordingFromDiskBeginsWithTheOnset) {
    std::vector<float> recording;
    vad_.set_callbacks({}, [&](const std::vector<float>& r) { recording = r; });
    std::vector<AudioBlock> fed;
    for (int i = 0; i < 8 + 10; ++i) fed.push_back(loud_block(i));
    for (int i = 0; i < 38; ++i) fed.push_back(quiet_block());
    // Stops one block short, because the buffer is emptied when speech ends and has to be
    // inspected before that.
    for (std::size_t i = 0; i + 1 < fed.size(); ++i) vad_.process_audio(fed[i]);

    const AudioBlockList buffer = vad_.get_speech_buffer();
    ASSERT_EQ(buffer.size(), fed.size() - 1) << "onset and speech are in the buffer";
    EXPECT_TRUE(buffer.front().same_block(fed.front()));
    vad_.process_audio(fed.back());  // the 38th quiet block ends speech

    EXPECT_EQ(recording, join_blocks(fed)) << "onset, speech and the closing silence, in order";
    EXPECT_TRUE(vad_.get_speech_buffer().empty());
}

TEST_F(EnergyVADTest, ResetWhileSpeakingFinishesTheSessionWithoutCallingSpeechEnd) {
    int ends = 0;
    vad_.set_callbacks({}, [&](const std::vector<float>&) { ++ends; });
    for (int i = 0; i < 20; ++i) vad_.process_audio(loud_block(i));
    ASSERT_TRUE(recorder_.is_recording());
    // Copied while the session is open, so that its audio can be loaded by folder after reset().
    const auto folder = *recorder_.session_folder();

    vad_.reset();
    EXPECT_EQ(vad_.state(), VADState::SILENCE);
    EXPECT_FALSE(vad_.has_speech_data());
    EXPECT_FALSE(recorder_.is_recording());
    EXPECT_EQ(ends, 0);
    const auto sessions = ChunkedRecorder::list_sessions(sessions_dir());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "complete");
    EXPECT_EQ(sessions[0]["total_samples"], 20 * 512) << "onset included";
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder)->size(), 20u * 512);
}

// Loud blocks enter the buffer before the onset is long enough, so has_speech_data() can be true
// while the state is SILENCE and nothing is being recorded.
TEST_F(EnergyVADTest, OneLoudBlockIsSpeechDataBeforeSpeechStarts) {
    EXPECT_FALSE(vad_.has_speech_data());
    vad_.process_audio(loud_block(0));
    EXPECT_TRUE(vad_.has_speech_data());
    EXPECT_EQ(vad_.state(), VADState::SILENCE);
    EXPECT_FALSE(recorder_.is_recording());
    vad_.process_audio(quiet_block());
    EXPECT_FALSE(vad_.has_speech_data()) << "a broken onset is dropped";
}

TEST_F(EnergyVADTest, TakingTheBufferWhileBlocksArriveLosesAndRepeatsNothing) {
    // Stays in SILENCE, so every block only goes to the buffer.
    EnergyVAD vad(VADConfig{.min_speech_ms = 1'000'000'000}, &recorder_, &backup_);
    constexpr int BLOCKS = 20000;
    std::vector<AudioBlock> fed;
    for (int i = 0; i < BLOCKS; ++i) fed.push_back(loud_block(i, 16));
    std::atomic<bool> done{false};
    // The taker thread alone touches this until join(); after that the main thread appends, so no
    // lock is needed.
    std::vector<AudioBlock> taken;
    std::thread taker([&] {
        while (!done) {
            for (auto& b : vad.take_speech_buffer()) taken.push_back(b);
        }
    });
    for (const auto& b : fed) vad.process_audio(b);
    done = true;
    taker.join();
    // Blocks that arrived after the taker's last pass are still in the buffer and would otherwise
    // be missing from the count.
    for (auto& b : vad.take_speech_buffer()) taken.push_back(b);
    ASSERT_EQ(taken.size(), fed.size());
    for (int i = 0; i < BLOCKS; ++i) ASSERT_TRUE(taken[i].same_block(fed[i])) << "block " << i;
}

TEST_F(EnergyVADTest, ForcingSilenceKeepsTheRecorderSessionOpen) {
    for (int i = 0; i < 20; ++i) vad_.process_audio(loud_block(i));
    const AudioBlockList taken = vad_.take_speech_buffer();
    // Unlike reset(), this leaves the recorder's session running, which is why the test finishes
    // it by hand at the end.
    vad_.force_silence();
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_EQ(vad_.state(), VADState::SILENCE);
    EXPECT_TRUE(recorder_.is_recording());
    // Counters are back at zero: seven loud blocks do not start speech again.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(vad_.process_audio(loud_block(i)).first, VADState::SILENCE);
    recorder_.finish_session();
}

TEST_F(EnergyVADTest, CallbacksMayCallBackIntoTheDetector) {
    bool started_with_data = false;
    std::size_t buffered_at_end = 0;
    // The callbacks use the detector's own accessors, so process_audio() must not hold a
    // non-recursive lock that they need. The start callback sees SPEECH_START, although the same
    // call returns SPEAKING.
    vad_.set_callbacks([&] { started_with_data = vad_.has_speech_data() && vad_.state() == VADState::SPEECH_START; },
                       [&](const std::vector<float>&) { buffered_at_end = vad_.get_speech_buffer().size(); });
    for (int i = 0; i < 8; ++i) vad_.process_audio(loud_block(i));
    for (int i = 0; i < 38; ++i) vad_.process_audio(quiet_block());
    EXPECT_TRUE(started_with_data);
    EXPECT_EQ(buffered_at_end, 46u) << "the buffer is emptied after the callback";
}

TEST_F(EnergyVADTest, SpeechBackupIsWrittenWhileSpeakingAndDeletedAtSpeechEnd) {
    testing::internal::CaptureStdout();
    // Block 8 starts speech and block 9 is the first one after it, so the backup must hold 9 * 512
    // = 4608 samples, onset included.
    for (int i = 0; i < 9; ++i) vad_.process_audio(loud_block(i));
    // The first block after the start was offered with the whole buffer.
    ASSERT_TRUE(backup_.has_recovery_audio());
    EXPECT_EQ(read_npy(backup_.audio_path()), join_blocks(vad_.get_speech_buffer()));
    for (int i = 0; i < 38; ++i) vad_.process_audio(quiet_block());
    EXPECT_FALSE(backup_.has_recovery_audio());
    testing::internal::GetCapturedStdout();
}

TEST_F(EnergyVADTest, AThrowingSpeechEndCallbackStillReturnsToSilence) {
    ScopedLogCapture logs;
    // process_audio() has to catch this itself; if it escaped, the test would stop at the 38th
    // quiet block.
    vad_.set_callbacks({}, [](const std::vector<float>&) { throw std::runtime_error("transcriber gone"); });
    for (int i = 0; i < 8; ++i) vad_.process_audio(loud_block(i));
    for (int i = 0; i < 38; ++i) vad_.process_audio(quiet_block());
    EXPECT_EQ(vad_.state(), VADState::SILENCE);
    EXPECT_FALSE(vad_.has_speech_data());
    EXPECT_TRUE(logs->contains("Speech end callback failed: transcriber gone"));
    // And the next recording starts normally.
    for (int i = 0; i < 8; ++i) vad_.process_audio(loud_block(i));
    EXPECT_EQ(vad_.state(), VADState::SPEAKING);
    vad_.reset();
}

TEST_F(EnergyVADTest, LogsTheSpecifiedLines) {
    ScopedLogCapture logs;
    // Built after the capture begins, so that lines logged during construction are seen; the
    // fixture's detector exists before the test body runs.
    EnergyVAD vad(VADConfig{.min_speech_ms = 250, .min_silence_ms = 1200}, &recorder_, &backup_);
    for (int i = 0; i < 8; ++i) vad.process_audio(loud_block(i));
    for (int i = 0; i < 38; ++i) vad.process_audio(quiet_block());
    EXPECT_TRUE(logs->contains("| tellwise.vad              | Using Energy-based VAD"));
    EXPECT_TRUE(logs->contains("Speech detected - accumulated 256ms"));
    // 46 blocks of 32 ms are 1.472 s, which is printed as 1.5s.
    EXPECT_TRUE(logs->contains("Speech ended - duration: 1.5s (from disk)"));
}

}  // namespace
