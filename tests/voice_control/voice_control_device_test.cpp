// The cue tones and the control stream on real PortAudio, through a private
// PulseAudio: what a cue plays into the null sink is recorded back from its
// monitor, which is also the microphone both the controller and the
// dictation capture listen to.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/audio_capture.h"
#include "core/lazy_loader.h"
#include "core/log_capture.h"
#include "scripted_recognizer.h"
#include "support/block_collector.h"
#include "support/sound_analysis.h"
#include "support/test_support.h"
#include "support/virtual_microphone_suite.h"
#include "voice_control/audio_cues.h"
#include "voice_control/voice_controller.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr double RATE = 16000.0;  // the capture's rate

class OnVirtualDevice : public VirtualMicrophoneSuite {
protected:
    static void TearDownTestSuite() {
        wait_for_audio_cues(30s);  // no tone still playing into the daemon
        VirtualMicrophoneSuite::TearDownTestSuite();
    }

    // Records the sink's monitor while `play` runs and until the cues it
    // started have finished, plus a moment for the tail. Moments are counted
    // in the stream's own blocks (32 ms each), which a busy machine delays
    // but does not shorten.
    static std::vector<float> record_while(const std::function<void()>& play) {
        BlockCollector blocks;
        AudioCapture capture;
        capture.add_callback([&](const AudioBlock& b) { blocks.add(b); });
        capture.start();
        EXPECT_TRUE(blocks.wait_for_count(1, FIRST_BLOCK_TIMEOUT)) << "no block within the time-out";
        EXPECT_TRUE(blocks.wait_for_count(blocks.count() + 10, 30s)) << "silence before the cue";
        play();
        EXPECT_TRUE(wait_for_audio_cues(30s));
        EXPECT_TRUE(blocks.wait_for_count(blocks.count() + 22, 30s)) << "the tail of the cue";
        capture.stop();
        const auto recorded = blocks.blocks();
        return join_blocks(std::span<const AudioBlock>(recorded));
    }

    // First and last sample louder than a third of the peak.
    static std::pair<std::size_t, std::size_t> sounding(std::span<const float> audio) {
        // The threshold follows the recording's own peak: a tone peaking at 0.6 counts from 0.2
        // upwards. Zero crossings inside the tone do not matter, since just the outermost loud
        // samples are kept.
        float peak = 0;
        for (float v : audio) peak = std::max(peak, std::abs(v));
        // Pure silence or an empty recording leaves first at the size and last at 0, because no
        // sample is greater than a peak of 0. Callers detect this with first < last.
        std::size_t first = audio.size(), last = 0;
        for (std::size_t i = 0; i < audio.size(); ++i) {
            if (std::abs(audio[i]) > peak / 3) {
                first = std::min(first, i);
                last = i;
            }
        }
        return {first, last};
    }
};

// The expected volume is the peak of the float samples as recorded, so it also depends on the
// virtual device passing the level through unchanged.
struct PlayedCueCase {
    std::string name;
    void (*play)();
    double frequency_hz;
    double duration_ms;
    double volume;
};
TELLWISE_PRINT_ROW_BY_NAME(PlayedCueCase)

class PlayedCue : public OnVirtualDevice, public ::testing::WithParamInterface<PlayedCueCase> {};

TEST_P(PlayedCue, SoundsAtItsFrequencyForItsDuration) {
    const auto& row = GetParam();
    // The count has to be read inside the lambda, right after the play function returns.
    // record_while waits for the cues to finish, so a later reading would no longer show the tone
    // in flight.
    int in_flight_after_return = -1;
    const auto audio = record_while([&] {
        row.play();
        in_flight_after_return = audio_cues_in_flight();
    });
    EXPECT_GE(in_flight_after_return, 1) << "the cue returned before its tone had played";

    const auto [first, last] = sounding(audio);
    // This must be fatal: with nothing heard, last - first + 1 would wrap around in unsigned
    // arithmetic and the span below would reach outside the recording.
    ASSERT_LT(first, last) << "nothing was heard";
    // Both ends are included, hence the + 1. A tone from sample 8000 to 10399 has 2400 samples,
    // and 2400 / 16000 * 1000 gives 150 ms. The 3% tolerance then allows 4.5 ms either way.
    const double duration_ms = static_cast<double>(last - first + 1) / RATE * 1000.0;
    EXPECT_NEAR(duration_ms, row.duration_ms, row.duration_ms * 0.03);
    const std::span<const float> tone(audio.data() + first, last - first + 1);
    EXPECT_NEAR(dominant_frequency(tone, 200, 2000, 2), row.frequency_hz, row.frequency_hz * 0.01);
    float peak = 0;
    for (float v : tone) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, row.volume, 0.1) << "the tone's level";
}

INSTANTIATE_TEST_SUITE_P(Cues, PlayedCue,
                         ::testing::Values(PlayedCueCase{"ready", play_ready_beep, 800, 150, 0.4},
                                           PlayedCueCase{"start", play_start_beep, 1000, 150, 0.5},
                                           PlayedCueCase{"stop", play_stop_beep, 600, 200, 0.5},
                                           PlayedCueCase{"error", play_error_beep, 400, 300, 0.6},
                                           PlayedCueCase{"wake", play_wake_beep, 1200, 100, 0.4}),
                         [](const auto& info) { return info.param.name; });

// The second cue is requested while the first is still sounding, so it has to wait its turn.
// Cutting the first short, mixing the two or dropping one would change the window counts below.
TEST_F(OnVirtualDevice, AnErrorToneRightAfterAStartToneFollowsIt) {
    const auto audio = record_while([] {
        play_start_beep();
        play_error_beep();  // a failing callback
    });
    const auto [first, last] = sounding(audio);
    ASSERT_LT(first, last) << "nothing was heard";
    // 10 ms windows, each called by the louder of the two tones.
    std::vector<int> order;
    // At 16000 Hz, 160 samples are 10 ms, so the 150 ms start tone fills about 15 windows and the
    // 300 ms error tone about 30. Quiet windows are skipped, so a gap between the tones adds to
    // neither count.
    for (std::size_t at = first; at + 160 <= last; at += 160) {
        const std::span<const float> w(audio.data() + at, 160);
        if (rms(w) < 0.05) continue;
        // A window holds ten whole cycles of 1000 Hz and four of 400 Hz, so one tone adds next to
        // nothing at the other's frequency.
        const double start = magnitude_at(w, 1000), error = magnitude_at(w, 400);
        order.push_back(start > error ? 1000 : 400);
    }
    // If the error tone is absent, this is the end of the list and error_windows becomes 0, which
    // fails the check for 30.
    const auto switch_at = std::find(order.begin(), order.end(), 400);
    const auto start_windows = switch_at - order.begin();
    const auto error_windows = std::count(switch_at, order.end(), 400);
    EXPECT_NEAR(static_cast<double>(start_windows), 15, 2) << "the start tone, whole";
    EXPECT_NEAR(static_cast<double>(error_windows), 30, 2) << "then the error tone, whole";
    EXPECT_EQ(std::count(switch_at, order.end(), 1000), 0) << "the tones do not overlap";
}

TEST_F(OnVirtualDevice, TheControlStreamRunsBesideTheDictationCaptureAndStopsWithoutDisturbingIt) {
    ScopedLogCapture log;
    BlockCollector blocks;
    AudioCapture capture;
    capture.add_callback([&](const AudioBlock& b) { blocks.add(b); });
    capture.start();
    ASSERT_TRUE(blocks.wait_for_count(1, FIRST_BLOCK_TIMEOUT));

    TempDir dir;
    const fs::path model = dir / "vosk-model-small-en-us-0.15";
    fs::create_directories(model);
    auto script = std::make_shared<Script>();
    VoiceControlParts parts;
    parts.recognizer_backend = std::make_shared<ScriptedBackend>(script);
    parts.play_cue = [](AudioCue) {};  // keep the recording free of tones
    // open_audio_input left empty: the real PortAudio stream.
    VoiceController controller({}, model, parts);
    ASSERT_TRUE(controller.start());
    const auto heard = [&] {
        std::lock_guard lock(script->mutex);
        return script->samples_heard;
    };
    ASSERT_TRUE(wait_until([&] { return heard() >= 8000; }, FIRST_BLOCK_TIMEOUT))
        << "the control stream delivered nothing";

    const std::size_t blocks_before_tone = blocks.count();
    mic_->play(mic_->make_tone(700, 1.0));
    // Both streams trail the playback: the tone is in once each has moved on
    // by a second, two more reads of the control stream.
    const std::size_t heard_at_end = heard(), blocks_at_end = blocks.count();
    EXPECT_TRUE(wait_until([&] { return heard() >= heard_at_end + 16000; })) << "the control stream stopped";
    EXPECT_TRUE(blocks.wait_for_count(blocks_at_end + 31, 30s)) << "the capture stopped delivering blocks";
    {
        std::lock_guard lock(script->mutex);
        EXPECT_GT(script->loudest_sample, 8000) << "the recogniser got the tone as 16-bit samples";
        EXPECT_EQ(script->samples_heard % 8000, 0u) << "reads of 8000 frames";
    }
    const auto during = blocks.blocks();
    std::vector<float> dictation;
    for (std::size_t i = blocks_before_tone; i < during.size(); ++i)
        dictation.insert(dictation.end(), during[i].begin(), during[i].end());
    EXPECT_GT(rms(loudest(dictation, 8000)), 0.2) << "the dictation capture heard the tone too";

    controller.stop();
    EXPECT_FALSE(log->contains("still busy")) << "the listener ended within stop's wait";
    EXPECT_FALSE(controller.get_stats().running);

    // The dictation capture goes on, and PortAudio with it.
    const std::size_t at_stop = blocks.count();
    EXPECT_TRUE(capture.is_active());
    EXPECT_TRUE(blocks.wait_for_count(at_stop + 30, 30s)) << "the capture stopped delivering blocks";
    mic_->play(mic_->make_tone(1000, 0.5));
    EXPECT_TRUE(blocks.wait_for_count(blocks.count() + 16, 30s)) << "the tail of the tone";
    const auto after = blocks.blocks();
    std::vector<float> later;
    for (std::size_t i = at_stop; i < after.size(); ++i) later.insert(later.end(), after[i].begin(), after[i].end());
    const auto part = loudest(later, 4000);
    EXPECT_GT(magnitude_at(part, 1000), 0.1) << "and still hears the microphone";
    capture.stop();
}

}  // namespace
