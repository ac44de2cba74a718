// The quiet before an utterance's onset reaching the transcriber, with the
// app's own onset length (250 ms): golden recordings handed to the detector
// block by block, and played into a real microphone (PortAudio recording
// what a private PulseAudio plays). Without the lead-in the tiny model takes
// "Hello world." for "Undo that." and "The quick brown fox..." for another
// sentence of its corpus.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audio_capture.h"
#include "audio/chunked_recorder.h"
#include "audio/energy_vad.h"
#include "core/npy.h"
#include "engine_fixture.h"
#include "support/test_support.h"
#include "support/virtual_microphone_suite.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Generous: a deadline for a failing test on a loaded machine, not a speed check.
constexpr auto RESULT_TIMEOUT = 300s;
// Every golden recording starts with this much digital silence.
constexpr double GOLDEN_LEAD_IN_SECONDS = 0.35;

enum class Ending { DETECTOR, USER };

// ------------------------------------------------------------ block by block

// The golden recordings go into the detector as the capture cuts them, from
// the file's first sample on, so the recording the engine transcribes starts
// on the same 512-sample grid as the file: with its lead-in the tiny model
// must hear what the reference heard in the file.
struct BlockCase {
    std::string name;
    std::string id;
    Ending ending;
};
TELLWISE_PRINT_ROW_BY_NAME(BlockCase)

class PrerollBlockByBlock : public EngineFixture, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(PrerollBlockByBlock, TheUtteranceComesOutAsTheReferenceHearsIt) {
    const auto& row = GetParam();
    settings_.min_silence_ms = 700;
    engine().init_components();
    const auto blocks = as_blocks(golden_audio(row.id));
    for (const auto& block : blocks) engine().vad()->process_audio(block);
    if (row.ending == Ending::DETECTOR) {
        const AudioBlock quiet(std::vector<float>(512, 0.0f));
        for (int i = 0; i < 22 && events_.size() < 2; ++i) engine().vad()->process_audio(quiet);
        ASSERT_GE(events_.size(), 2u) << "the detector ends the utterance after 700 ms of quiet";
    } else {
        ASSERT_TRUE(engine().finish());
    }
    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT)) << testing::PrintToString(events_.states());
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text(row.id)});
}

INSTANTIATE_TEST_SUITE_P(Golden, PrerollBlockByBlock,
                         ::testing::Values(BlockCase{"s01_ended_by_the_pause", "s01", Ending::DETECTOR},
                                           BlockCase{"s02_ended_by_the_pause", "s02", Ending::DETECTOR},
                                           BlockCase{"s01_ended_by_the_user", "s01", Ending::USER},
                                           BlockCase{"s02_ended_by_the_user", "s02", Ending::USER},
                                           BlockCase{"s12_ended_by_the_pause", "s12", Ending::DETECTOR},
                                           BlockCase{"s17_ended_by_the_pause", "s17", Ending::DETECTOR},
                                           BlockCase{"s18_ended_by_the_pause", "s18", Ending::DETECTOR},
                                           BlockCase{"g01_ended_by_the_pause", "g01", Ending::DETECTOR}),
                         [](const auto& info) { return info.param.name; });

// A click or a breath when the user stops is no dictation: the lead-in
// before it must not lift it over the shortest recording worth
// transcribing, when the user stops nor when the microphone goes.
struct ShortCase {
    std::string name;
    int loud_blocks;  // after a second of quiet
    bool lost_microphone;
    bool transcribed;
};
TELLWISE_PRINT_ROW_BY_NAME(ShortCase)

class PrerollShortSpeech : public EngineFixture, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(PrerollShortSpeech, OnlySpeechAfterTheOnsetCountsTowardsTheShortestRecording) {
    const auto& row = GetParam();
    settings_.min_speech_ms = 64;
    engine().init_components();
    for (int i = 0; i < 32; ++i) engine().vad()->process_audio(AudioBlock(std::vector<float>(512, 0.0f)));
    for (int i = 0; i < row.loud_blocks; ++i) engine().vad()->process_audio(AudioBlock(std::vector<float>(512, 0.05f)));
    ASSERT_TRUE(engine().vad()->has_speech_data());
    const auto held = join_blocks(engine().vad()->get_speech_buffer());
    ASSERT_GT(held.size(), static_cast<std::size_t>(row.loud_blocks) * 512) << "the lead-in is held";

    if (row.lost_microphone) {
        engine().on_audio_error("Microphone disconnected");
    } else {
        EXPECT_EQ(engine().finish(), row.transcribed);
    }
    engine().wait_for_transcriptions();
    const auto states = events_.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "processing"), row.transcribed ? 1 : 0)
        << testing::PrintToString(states);
    if (row.lost_microphone && !row.transcribed) {
        const auto saved = backup_.get_recovery_audio();
        ASSERT_TRUE(saved) << "kept in the recovery backup";
        EXPECT_EQ(saved->audio, held) << "with its lead-in";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PrerollShortSpeech,
                         ::testing::Values(ShortCase{"a_fifth_of_a_second_when_the_user_stops", 6, false, false},
                                           ShortCase{"a_fifth_of_a_second_when_the_microphone_goes", 6, true, false},
                                           ShortCase{"twelve_blocks_when_the_user_stops", 12, false, true},
                                           ShortCase{"twelve_blocks_when_the_microphone_goes", 12, true, true}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------- on a microphone

struct DictationCase {
    std::string name;
    std::string id;  // golden recording
    double seconds;  // its length
    Ending ending;   // who ends the utterance
    // Whether the golden text is due whatever the microphone made of the
    // recording (see below); every row must match the reference decoder
    // on the very audio that was transcribed.
    bool golden_text;
};
TELLWISE_PRINT_ROW_BY_NAME(DictationCase)

class PrerollOnMicrophone : public WithVirtualMicrophone<EngineFixture>,
                            public ::testing::WithParamInterface<DictationCase> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (IsSkipped()) return;
        TELLWISE_REQUIRE_MICROPHONE();
        if (!mic_->running()) mic_->restart_daemon();
        // The settings' own onset length (250 ms), as `tellwise --minimal`
        // runs: the first loud blocks of a soft beginning are then not
        // enough to start speech on their own.
        ASSERT_EQ(settings_.min_speech_ms.get(), 250);
        VirtualMicrophone::write_alsa_config(tmp_ / "home");
    }

    void start_listening() {
        engine().toggle();
        ASSERT_TRUE(engine().is_active());
        ASSERT_TRUE(engine().capture()->get_audio_chunk(FIRST_BLOCK_TIMEOUT)) << "no block from the microphone";
    }

    // The reference decoder's text for `audio`, with the options of a
    // dictation and the engine's compute type, post-processed as the engine
    // does; empty with a test failure when it could not run.
    std::string reference_decoder_text(const std::vector<float>& audio) {
        const auto input = tmp_ / "recorded.npy";
        write_npy(input, audio);
        const std::string script =
            "import sys, numpy as np\n"
            "from faster_whisper import WhisperModel\n"
            "m = WhisperModel(sys.argv[1], device='cpu', compute_type='int8', cpu_threads=2)\n"
            "segs, _ = m.transcribe(np.load(sys.argv[2]).astype(np.float32), beam_size=5, language=None,\n"
            "    vad_filter=True, vad_parameters={'threshold': 0.5, 'min_silence_duration_ms': 600,\n"
            "    'speech_pad_ms': 200}, temperature=[0.0], condition_on_previous_text=False)\n"
            "sys.stdout.write(' '.join(s.text.strip() for s in segs))\n";
        const auto res =
            run_process({test_python().string(), "-c", script, tiny_test_model_dir().string(), input.string()}, {},
                        std::chrono::minutes(5));
        if (res.exit_code != 0) {
            ADD_FAILURE() << "the reference decoder failed (exit " << res.exit_code << "): " << res.err;
            return {};
        }
        return TellwiseEngine::post_process(res.out, settings_.auto_capitalize.get(),
                                            settings_.add_trailing_space.get());
    }

    std::size_t held_samples() {
        std::size_t held = 0;
        for (const auto& block : engine().vad()->get_speech_buffer()) held += block.size();
        return held;
    }
};

TEST_P(PrerollOnMicrophone, TheDictatedUtteranceComesOutAsTheReferenceHearsIt) {
    const auto& row = GetParam();
    TELLWISE_REQUIRE_TEST_PYTHON();
    if (row.ending == Ending::DETECTOR) settings_.min_silence_ms = 700;
    start_listening();
    mic_->play(golden_dir() / "wav" / (row.id + ".wav"));

    if (row.ending == Ending::USER) {
        // The user presses again once the utterance is over: wait until the
        // detector holds everything after the lead-in (playback returns
        // before the recording side has caught up).
        ASSERT_TRUE(events_.wait_until([](const auto& e) { return e.size() >= 2; }, 30s)) << "speech start";
        const auto wanted = static_cast<std::size_t>((row.seconds - GOLDEN_LEAD_IN_SECONDS) * 16000.0);
        ASSERT_TRUE(wait_until([&] { return held_samples() >= wanted; })) << "the whole utterance recorded";
        engine().toggle_keeping_speech();
    }
    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT)) << testing::PrintToString(events_.states());
    engine().wait_for_transcriptions();
    if (row.golden_text) {
        EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text(row.id)});
    }

    // The session on disk is what went to transcription, and it begins
    // before the onset: with the quiet of the lead-in.
    const auto folder = recorder_.session_folder();
    ASSERT_TRUE(folder);
    const auto on_disk = ChunkedRecorder::load_session_audio(*folder);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_decoder_text(*on_disk)})
        << "the reference decoder on the recording the engine transcribed";
    const double disk_seconds = static_cast<double>(on_disk->size()) / 16000.0;
    if (row.ending == Ending::DETECTOR) {
        EXPECT_NEAR(engine().stats().total_duration, disk_seconds, 1e-6)
            << "the crash-safe recording and the transcribed audio are the same length";
    } else {
        // A block arriving between the hand-over and the stop still reaches
        // the session; the transcription has everything before it.
        EXPECT_LE(engine().stats().total_duration, disk_seconds + 1e-6);
    }
    const AudioBlock first(on_disk->data(), 512);
    EXPECT_LE(EnergyVAD::rms(first), VADConfig{}.energy_threshold) << "the session starts before the onset";

    if (engine().is_active()) engine().toggle();
}

// The tiny model's "Hello world." (s01) hangs on where the sound begins
// within the voice filter's 32 ms frames: the reference decoder itself turns
// the file, with its lead-in shortened to 320-352 ms in 2 ms steps, into
// "Undo that." at 7 of 16 offsets. A live microphone starts the sound at any
// offset, so for s01 only the reference decoder on the same recording is the
// measure; s02 comes out as in the file once a few milliseconds lead in.
INSTANTIATE_TEST_SUITE_P(Golden, PrerollOnMicrophone,
                         ::testing::Values(DictationCase{"s01_ended_by_the_pause", "s01", 1.59, Ending::DETECTOR,
                                                         false},
                                           DictationCase{"s02_ended_by_the_pause", "s02", 3.45, Ending::DETECTOR, true},
                                           DictationCase{"s01_ended_by_the_user", "s01", 1.59, Ending::USER, false},
                                           DictationCase{"s02_ended_by_the_user", "s02", 3.45, Ending::USER, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tellwise::test
