// The cue tones as numbers, and the cues on a machine without any sound
// device. (Through a real device: voice_control_device_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "core/lazy_loader.h"
#include "core/log_capture.h"
#include "support/test_support.h"
#include "voice_control/audio_cues.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The expected values for one cue. The sample count is the duration at 44100 samples a second: 150
// ms gives 0.150 * 44100 = 6615.
struct ToneCase {
    std::string name;
    AudioCue cue;
    int frequency_hz;
    int duration_ms;
    double volume;
    std::size_t samples;
};
TELLWISE_PRINT_ROW_BY_NAME(ToneCase)

class CueTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(CueTones, AreThePlainSineOfTheTable) {
    const auto& row = GetParam();
    const Tone tone = cue_tone(row.cue);
    EXPECT_EQ(tone.frequency_hz, row.frequency_hz);
    EXPECT_EQ(tone.duration_ms, row.duration_ms);
    EXPECT_DOUBLE_EQ(tone.volume, row.volume);
    // The row's name serves twice, as the suffix of the test's name and as the expected name of
    // the cue.
    EXPECT_EQ(cue_name(row.cue), row.name);

    const auto samples = synthesize_tone(tone);
    ASSERT_EQ(samples.size(), row.samples);
    // Evenly spaced from 0 to the duration, both ends included; no fade.
    const double step = row.duration_ms / 1000.0 / static_cast<double>(row.samples - 1);
    // The last sample shows whether the end is included. For "ready" it falls on 0.15 s, exactly
    // 120 periods, so the value is 0. With a step of 1/44100 it would stop one step short, at
    // about -0.045, far outside the tolerance.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, row.samples / 3, row.samples - 1}) {
        const double expected = row.volume * std::sin(2 * std::numbers::pi * row.frequency_hz * i * step);
        EXPECT_NEAR(samples[i], expected, 1e-6) << "sample " << i;
    }
    float peak = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        // Zero counts as positive here, so a sample that is exactly zero between two half-waves
        // does not add a second crossing.
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, row.volume, 0.001) << "full volume from the first period on";
    // A sine crosses zero twice per period: 800 Hz for 0.150 s is 120 periods and 240 crossings.
    // The tolerance of 2 covers the ends, where the sign of a value near zero depends on rounding.
    EXPECT_NEAR(crossings, 2.0 * row.frequency_hz * row.duration_ms / 1000.0, 2);
}

INSTANTIATE_TEST_SUITE_P(Cues, CueTones,
                         ::testing::Values(ToneCase{"ready", AudioCue::READY, 800, 150, 0.4, 6615},
                                           ToneCase{"start", AudioCue::START, 1000, 150, 0.5, 6615},
                                           ToneCase{"stop", AudioCue::STOP, 600, 200, 0.5, 8820},
                                           ToneCase{"error", AudioCue::ERROR, 400, 300, 0.6, 13230},
                                           ToneCase{"wake", AudioCue::WAKE, 1200, 100, 0.4, 4410}),
                         [](const auto& info) { return info.param.name; });

// No PulseAudio to reach and ALSA knowing no device at all.
TEST(AudioCuesWithoutADevice, ReturnAtOnceAndOnlyLogDebugLines) {
    TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    // ALSA's default device is itself sent to PulseAudio, so falling back to ALSA leads to the
    // same unreachable server.
    write_file(dir / "home" / ".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    // Without this the client library could start a sound server of its own when it finds none.
    write_file(dir / "client.conf", "autospawn = no\n");
    ScopedEnv env{{"HOME", (dir / "home").string()},
                  {"XDG_RUNTIME_DIR", (dir / "run").string()},
                  {"PULSE_SERVER", "unix:" + (dir / "run" / "nothing-here").string()},
                  {"PULSE_CLIENTCONFIG", (dir / "client.conf").string()}};
    // Has to come after the environment is set, since the device list is built from what PortAudio
    // finds when it starts.
    clear_cache();  // PortAudio looks for devices afresh
    ScopedLogCapture log;

    for (auto play : {play_ready_beep, play_start_beep, play_stop_beep, play_error_beep, play_wake_beep}) play();
    // The tones are played on threads of their own. They have to finish before the log is counted
    // and before the environment and the directory are taken away at the end of the test.
    ASSERT_TRUE(wait_for_audio_cues(30s)) << "the cue threads did not finish";
    // Drops what was loaded under this environment, so later tests do not inherit a device list
    // without devices.
    clear_cache();

    int played = 0, failed = 0;
    for (const auto& line : log->lines()) {
        if (line.find("tellwise.voice_control.beep") == std::string::npos) continue;
        EXPECT_EQ(line.find("| WARNING"), std::string::npos) << line;
        EXPECT_EQ(line.find("| ERROR"), std::string::npos) << line;
        // Each call leaves two lines, this one and the debug line with the failure, so five cues
        // give five of each. Both the level and the text must match.
        if (line.find("| INFO     |") != std::string::npos && line.find("beep played") != std::string::npos) ++played;
        if (line.find("| DEBUG    |") != std::string::npos && line.find("Beep failed: ") != std::string::npos) ++failed;
    }
    EXPECT_EQ(played, 5);
    EXPECT_EQ(failed, 5);
    for (const char* text : {"[BEEP] Ready beep played", "[BEEP] Start beep played", "[BEEP] Stop beep played",
                             "[BEEP] Error beep played", "[BEEP] Wake beep played"})
        EXPECT_TRUE(log->contains(text)) << text;
}

}  // namespace
