// The engine end to end on a real microphone: PortAudio records what a
// private PulseAudio plays (golden utterances), the detector ends the speech,
// the tiny model transcribes it. And the sound server dying mid-recording.
#include <gtest/gtest.h>

#include <thread>

#include "audio/audio_capture.h"
#include "audio/energy_vad.h"
#include "core/lazy_loader.h"
#include "engine_fixture.h"
#include "support/block_collector.h"
#include "support/test_support.h"
#include "support/virtual_microphone_suite.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Generous: with every test program running at once on two cores a
// transcription that takes a fraction of a second alone can take minutes.
constexpr auto RESULT_TIMEOUT = 180s;
constexpr double S05_SECONDS = 3.44;

class EngineOnMicrophone : public WithVirtualMicrophone<EngineFixture> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (IsSkipped()) return;
        TELLWISE_REQUIRE_MICROPHONE();
        if (!mic_->running()) mic_->restart_daemon();
        // The tiny model only knows its utterances from their first sound. With
        // a longer onset a dip in loudness early in the utterance (where it
        // falls depends on how the blocks meet the sound) restarts the onset
        // one word in, and the model hears another utterance: one block keeps
        // the first word.
        settings_.min_speech_ms = 32;
        // ALSA reads its routing to the private server from this user's home.
        VirtualMicrophone::write_alsa_config(tmp_ / "home");
    }

    // Starts listening and returns once blocks arrive.
    void start_listening() {
        engine().toggle();
        ASSERT_TRUE(engine().is_active());
        ASSERT_TRUE(engine().capture()->get_audio_chunk(FIRST_BLOCK_TIMEOUT)) << "no block from the microphone";
    }
    void play_golden(const std::string& id) { mic_->play(golden_dir() / "wav" / (id + ".wav")); }

    // Playback returns once the server has played the file, but the recording
    // side trails it by the server's buffering, by more on a busy machine. A
    // test that cuts the recording short waits until the detector holds this
    // much from the onset on, or the tiny model hears a different utterance.
    bool wait_until_recorded(double seconds) {
        const auto wanted = static_cast<std::size_t>(seconds * 16000.0);
        return wait_until([&] {
            std::size_t held = 0;
            for (const auto& block : engine().vad()->get_speech_buffer()) held += block.size();
            return held >= wanted;
        });
    }

};

TEST_F(EngineOnMicrophone, ASpokenUtteranceEndsInIdleWithItsText) {
    settings_.min_silence_ms = 700;
    start_listening();
    play_golden("s05");
    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT)) << testing::PrintToString(events_.states());
    engine().wait_for_transcriptions();

    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "listening", "processing", "idle"}))
        << "start, speech start, the detector's speech end, the result";
    EXPECT_EQ(events_.events().back().text, reference_text("s05"));
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text("s05")});
    EXPECT_TRUE(engine().is_active()) << "still listening for the next utterance";
    EXPECT_EQ(engine().stats().transcriptions, 1);
    EXPECT_GT(engine().stats().total_duration, 3.0);

    engine().toggle();
    EXPECT_FALSE(engine().is_active());
    EXPECT_EQ(events_.states().back(), "idle");
    EXPECT_TRUE(count_log_lines("Tellwise STOPPED"));
}

TEST_F(EngineOnMicrophone, ToggleTwiceOverSilenceTranscribesNothing) {
    start_listening();
    // Blocks reach the callbacks in the order they were added, so once this
    // one has seen half a second of silence, the detector has too.
    BlockCollector heard;
    const auto id = engine().capture()->add_callback([&](const AudioBlock& b) { heard.add(b); });
    EXPECT_TRUE(heard.wait_for_count(16, 30s)) << "the microphone stopped delivering blocks";
    engine().capture()->remove_callback(id);
    engine().toggle();
    // The stop returns after the last block was delivered; a transcription
    // started by it would be counted by now.
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "idle"}));
    EXPECT_TRUE(events_.texts().empty());
    EXPECT_FALSE(engine().is_active());
    EXPECT_FALSE(engine().capture()->is_active());
    EXPECT_TRUE(engine().capture()) << "kept for the next start";
}

TEST_F(EngineOnMicrophone, TheInputLevelIsTheNewestBlocksFromStartToStop) {
    EXPECT_FALSE(engine().input_level()) << "no level before the first start";
    start_listening();
    const auto level_is = [&](const std::function<bool(double)>& wanted) {
        return wait_until([&] {
            const std::optional<double> level = engine().input_level();
            return level && wanted(*level);
        });
    };
    EXPECT_TRUE(level_is([](double level) { return level < 0.001; })) << "the null sink is silent";
    const auto tone = mic_->make_tone(440.0, 2.0);
    std::thread player([&] { mic_->play(tone); });
    EXPECT_TRUE(level_is([](double level) { return level > 0.05; })) << "the tone's blocks";
    player.join();
    EXPECT_TRUE(level_is([](double level) { return level < 0.001; })) << "silence again after the tone";
    // Reading the level takes nothing from the capture's queue.
    EXPECT_TRUE(engine().capture()->get_audio_chunk(FIRST_BLOCK_TIMEOUT));
    engine().toggle();
    EXPECT_FALSE(engine().input_level()) << "no level once stopped";
}

TEST_F(EngineOnMicrophone, StoppingDiscardsWhatTheDetectorHolds) {
    start_listening();  // the default minute of silence: only the user ends it
    play_golden("s01");
    ASSERT_TRUE(events_.wait_until([](const auto& e) { return e.size() >= 2; }, 30s)) << "speech start";
    engine().toggle();
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "listening", "idle"}));
    EXPECT_FALSE(engine().vad()->has_speech_data());
    EXPECT_TRUE(events_.texts().empty());
}

TEST_F(EngineOnMicrophone, FinishingKeepsWhatWasSaid) {
    start_listening();
    play_golden("s05");
    ASSERT_TRUE(events_.wait_until([](const auto& e) { return e.size() >= 2; }, 30s)) << "speech start";
    ASSERT_TRUE(wait_until_recorded(S05_SECONDS)) << "the whole utterance recorded";
    EXPECT_TRUE(engine().finish());
    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT));
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text("s05")});
    EXPECT_FALSE(engine().is_active());
}

TEST_F(EngineOnMicrophone, ALostSoundServerMidRecordingRescuesTheSpeechAndTheNextStartReinitialises) {
    start_listening();
    play_golden("s05");
    ASSERT_TRUE(wait_until_recorded(S05_SECONDS)) << "the whole utterance recorded";
    mic_->kill_daemon();

    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT)) << testing::PrintToString(events_.states());
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "listening", "processing", "error", "idle"}));
    const auto events = events_.events();
    EXPECT_EQ(events[3].error, "Microphone disconnected");
    EXPECT_EQ(events[4].text, reference_text("s05"));
    EXPECT_FALSE(engine().is_active());
    EXPECT_FALSE(engine().capture());
    EXPECT_TRUE(count_log_lines("Emergency audio backup saved to disk"));
    EXPECT_FALSE(backup_.has_recovery_audio());

    // The microphone is back: the next start builds everything again.
    mic_->restart_daemon();
    const std::size_t before = events_.size();
    start_listening();
    EXPECT_EQ(count_log_lines("Initializing Tellwise components..."), 2u);
    EXPECT_EQ(events_.states().at(before), "listening");
    engine().toggle();
    EXPECT_FALSE(engine().is_active());
}

}  // namespace
}  // namespace tellwise::test
