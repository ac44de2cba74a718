// The engine with its real components and the shared tiny model, driven
// without a microphone: recordings are handed in the way the detector and
// the front ends hand them in, and a lost microphone is reported the way the
// capture reports it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "audio/audio_capture.h"
#include "audio/energy_vad.h"
#include "engine/whisper_model_provision.h"
#include "engine_fixture.h"
#include "stt/whisper_stt.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Generous: with every test program running at once on two cores a
// transcription that takes a fraction of a second alone can take minutes.
constexpr auto TRANSCRIPTION_TIMEOUT = 180s;

// ---- post-processing ----

struct PostProcessCase {
    // The name becomes the last part of the test's name through the generator at the end of the
    // table, so it must be unique and hold only letters, digits and underscores, as GoogleTest
    // requires.
    std::string name;
    std::string text;
    bool auto_capitalize;
    bool add_trailing_space;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(PostProcessCase)

class PostProcess : public ::testing::TestWithParam<PostProcessCase> {};

TEST_P(PostProcess, TrimsCapitalisesAndSpacesAsSwitched) {
    const auto& row = GetParam();
    // post_process is called on the class, so these rows need neither an engine nor a model.
    EXPECT_EQ(TellwiseEngine::post_process(row.text, row.auto_capitalize, row.add_trailing_space), row.expected);
}

// The rows fix three rules. Trimming has no switch and happens even with both flags off. The
// capital and the space follow their own flags independently. The space is left out after a full
// stop, colon, question mark or comma, but not after a semicolon. So "  \t hi there \n" with both
// on becomes "hi there", then "Hi there", then "Hi there ". The umlaut row needs whole characters
// to be handled, since ü takes two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Switches, PostProcess,
    ::testing::Values(PostProcessCase{"both_on_plain_text", "hello world", true, true, "Hello world "},
                      PostProcessCase{"full_stop_gets_no_space", "done.", true, true, "Done."},
                      PostProcessCase{"colon_gets_no_space", "ratio:", true, true, "Ratio:"},
                      PostProcessCase{"semicolon_gets_a_space", "list;", true, true, "List; "},
                      PostProcessCase{"question_and_exclamation", "really?", true, true, "Really?"},
                      PostProcessCase{"comma_gets_no_space", "well,", true, true, "Well,"},
                      PostProcessCase{"white_space_trimmed_first", "  \t hi there \n", true, true, "Hi there "},
                      PostProcessCase{"both_off", "  hello world  ", false, false, "hello world"},
                      PostProcessCase{"capitalise_only", "hello", true, false, "Hello"},
                      PostProcessCase{"space_only", "hello", false, true, "hello "},
                      PostProcessCase{"umlaut_first_letter", "über alles", true, false, "Über alles"},
                      PostProcessCase{"emoji_first_stays", "👋 hi", true, false, "👋 hi"},
                      PostProcessCase{"already_capital", "Hello.", true, true, "Hello."}),
    [](const auto& info) { return info.param.name; });

// ---- transcription of handed-in recordings ----

class EngineTest : public EngineFixture {};

// Uses an engine of its own, on which neither init_components nor preload is called, so each
// accessor must still come back empty.
TEST_F(EngineTest, ConstructionCreatesNoComponent) {
    TellwiseSettings settings;
    TellwiseEngine engine(settings);
    EXPECT_FALSE(engine.capture());
    EXPECT_FALSE(engine.vad());
    EXPECT_FALSE(engine.whisper());
    EXPECT_FALSE(engine.injector());
    EXPECT_FALSE(engine.is_active());
    EXPECT_FALSE(engine.is_ready());
    EXPECT_EQ(engine.state(), DictationState::IDLE);
    EXPECT_FALSE(engine.wait_for_ready(1ms)) << "no preload: not ready, without waiting";
}

// The full path of a recording: on_speech_end takes the samples, the states go from processing to
// idle, and the text arrives both in the last state event and through the text callback.
TEST_F(EngineTest, AGoldenRecordingGoesThroughProcessingToIdleWithItsText) {
    engine().init_components();
    EXPECT_TRUE(count_log_lines("Initializing Tellwise components..."));
    EXPECT_TRUE(count_log_lines("All Tellwise components initialized successfully"));
    ASSERT_TRUE(engine().whisper());
    EXPECT_TRUE(engine().whisper()->is_loaded());
    EXPECT_EQ(engine().whisper()->model_info().model_size, "tiny");

    const auto audio = golden_audio("s01");
    engine().on_speech_end(audio);
    // The text is waited for with a limit, so a lost result fails the test here. The second wait
    // lets the transcription finish before states and statistics are compared.
    ASSERT_TRUE(events_.wait_for_text(TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();

    const std::string expected = reference_text("s01");
    // Pins the reference file to the literal that the log check below repeats. A changed reference
    // would otherwise show up only as a puzzling log mismatch.
    ASSERT_EQ(expected, "Hello world.");
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"processing", "idle"}));
    const auto last = events_.events().back();
    EXPECT_EQ(last.text, expected);
    EXPECT_GT(last.confidence, 0.0);
    EXPECT_LE(last.confidence, 1.0);
    EXPECT_EQ(events_.texts(), std::vector<std::string>{expected});
    EXPECT_EQ(engine().state(), DictationState::IDLE);
    EXPECT_EQ(engine().stats().transcriptions, 1);
    // Durations are counted in seconds at 16000 samples per second: 32000 samples would add 2.0.
    EXPECT_NEAR(engine().stats().total_duration, static_cast<double>(audio.size()) / 16000.0, 1e-9);
    // The searched text stops before the number, because only the range of the confidence is
    // fixed, not its value.
    EXPECT_TRUE(count_log_lines("Whisper result: 'Hello world.' (confidence: "));
}

TEST_F(EngineTest, SilenceEndsIdleWithoutTextAndCountsOnlyTheDuration) {
    engine().init_components();
    engine().on_speech_end(golden_audio("silence"));
    // Waits for the state instead of the text: silence yields no text, so wait_for_text would only
    // run into its time limit.
    ASSERT_TRUE(events_.wait_for_state(DictationState::IDLE, TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"processing", "idle"}));
    EXPECT_EQ(events_.events().back().text, "");
    EXPECT_TRUE(events_.texts().empty()) << "the text callback is not called for nothing";
    EXPECT_EQ(engine().stats().transcriptions, 0);
    // The silent recording is 2 s long, and that time counts although no transcription does.
    EXPECT_NEAR(engine().stats().total_duration, 2.0, 1e-6);
}

// Without init_components there is no transcriber. The recording is dropped with a log line, and
// not even a processing event goes out.
TEST_F(EngineTest, WithoutATranscriberNothingHappens) {
    engine().on_speech_end(golden_audio("s01"));
    EXPECT_TRUE(count_log_lines("Whisper not initialized - cannot transcribe"));
    EXPECT_EQ(events_.size(), 0u);
}

TEST_F(EngineTest, AFailedTranscriptionReportsErrorAndCountsNoText) {
    engine().init_components();
    // The model's files vanish and a reload fails: the next transcription
    // has no model to work with.
    fs::remove_all(tmp_ / "hf");
    // This must come after init_components, which needs the files, and before the recording is
    // handed in. Any exception will do, since only the missing model matters for what follows.
    EXPECT_ANY_THROW(engine().whisper()->load_model(true));
    engine().on_speech_end(golden_audio("s01"));
    // A failure ends in ERROR and brings no text, so the state is the only thing to wait for.
    ASSERT_TRUE(events_.wait_for_state(DictationState::ERROR, TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"processing", "error"}));
    EXPECT_FALSE(events_.events().back().error.empty());
    EXPECT_TRUE(events_.texts().empty());
    EXPECT_EQ(engine().stats().transcriptions, 0);
    // The duration is added whether or not the transcription succeeds, while the transcription
    // count goes up only with a text. The two may therefore drift apart.
    EXPECT_GT(engine().stats().total_duration, 1.0) << "the audio was handed to transcription";
    EXPECT_TRUE(count_log_lines("Transcription error: "));
    // The engine stays in ERROR after a failed transcription and does not fall back to IDLE by
    // itself.
    EXPECT_EQ(engine().state(), DictationState::ERROR);
}

TEST_F(EngineTest, DestroyingTheEngineWaitsForARunningTranscription) {
    engine().init_components();
    engine().on_speech_end(golden_audio("s02"));
    // There is deliberately no wait between handing in the recording and destroying the engine.
    // The destructor itself has to block until the result is out; if it returned early, the list
    // of texts read next would be empty.
    engine_.reset();
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text("s02")})
        << "the result was delivered before the engine went";
}

// ---- components, model names, preload ----

TEST_F(EngineTest, AnInvalidModelNameFailsInitialisationAndLeavesNoComponent) {
    // The name has to be set before init_components, which is where it is looked at and refused.
    settings_.whisper_model = "large";
    // Caught by hand because the message is checked too: it must quote the refused name so that
    // the user can see which setting is wrong.
    try {
        engine().init_components();
        FAIL() << "initialisation succeeded";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'large'"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(engine().capture()) << "all or nothing: a later start tries again";
    EXPECT_FALSE(engine().vad());
    EXPECT_FALSE(engine().whisper());
    // start() initialises by itself when components are missing, so it meets the same bad name and
    // passes the exception on to its caller.
    EXPECT_THROW(engine().start(), std::invalid_argument) << "the first start reports it to the front end";
    EXPECT_FALSE(engine().is_active());
}

TEST_F(EngineTest, ModelNamesAreMatchedWithoutCaseAndUnknownOnesChangeNothing) {
    // Before initialisation both setters only log. Each adds one line, hence the count of two
    // after the language call.
    engine().set_whisper_model("base");
    EXPECT_TRUE(count_log_lines("Whisper not initialized yet"));
    engine().set_whisper_language("de");
    EXPECT_EQ(count_log_lines("Whisper not initialized yet"), 2u);

    // A second model is put in the cache next to the tiny one, so the switch further down finds
    // its files without a download.
    lay_out_cached_model(tmp_ / "hf", "large-v3");
    engine().init_components();
    // "large" is not an accepted name although "large-v3" is: names must match in full. The
    // refusal is logged, not thrown, and the loaded model stays in use.
    engine().set_whisper_model("large");
    EXPECT_TRUE(count_log_lines("Invalid model name: large"));
    EXPECT_EQ(engine().whisper()->model_info().model_size, "tiny");

    // Only the case differs from "large-v3", so the name is accepted and reported back in lower
    // case, with the new model loaded when the call returns.
    engine().set_whisper_model("Large-V3");
    EXPECT_EQ(engine().whisper()->model_info().model_size, "large-v3");
    EXPECT_TRUE(engine().whisper()->is_loaded());

    engine().set_whisper_language("de");
    EXPECT_EQ(engine().whisper()->model_info().language, "de");
    engine().set_whisper_language("");
    EXPECT_EQ(engine().whisper()->model_info().language, "");
    EXPECT_EQ(settings_.whisper_model.get(), "tiny") << "the settings are the caller's business";
}

TEST_F(EngineTest, PreloadRunsOnceAndLateCallbacksRunAtOnce) {
    // The count is atomic because the test polls it without the lock, while the thread id is
    // guarded by the mutex. The callback stores the id before it raises the count, so a count
    // above zero means the id is there.
    std::atomic<int> first_calls{0};
    std::thread::id caller = std::this_thread::get_id(), first_thread;
    std::mutex mutex;
    engine().preload([&] {
        std::lock_guard lock(mutex);
        first_thread = std::this_thread::get_id();
        ++first_calls;
    });
    bool second_called = false;
    engine().preload([&] { second_called = true; });  // while running: only logged, callback not kept
    ASSERT_TRUE(engine().wait_for_ready(TRANSCRIPTION_TIMEOUT));
    EXPECT_TRUE(engine().is_ready());
    EXPECT_TRUE(count_log_lines("Starting background preload of engine components..."));
    EXPECT_TRUE(count_log_lines("ready for instant recording!"));
    // The message covers both a running and a finished preload, so this holds whichever state the
    // second call meets.
    EXPECT_GE(count_log_lines("Preload already in progress or complete"), 1u);
    EXPECT_EQ(count_log_lines("Initializing Tellwise components..."), 1u);

    std::thread::id late_thread;
    // The callback runs before preload returns, so a plain local variable can take the thread id
    // without a lock.
    engine().preload([&] { late_thread = std::this_thread::get_id(); });
    EXPECT_EQ(late_thread, caller) << "after completion the callback runs at once, here";
    // Still one: neither the second nor the third preload initialised the components again.
    EXPECT_EQ(count_log_lines("Initializing Tellwise components..."), 1u);
    // Readiness is announced before the preload's callback runs on its thread.
    EXPECT_TRUE(wait_until([&] { return first_calls.load() > 0; })) << "the preload's callback never ran";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(first_calls.load(), 1);
        EXPECT_NE(first_thread, caller) << "the preload's own callback runs on its thread";
    }
    EXPECT_TRUE(engine().capture());
    EXPECT_TRUE(engine().whisper() && engine().whisper()->is_loaded());
    EXPECT_TRUE(engine().injector());
}

TEST_F(EngineTest, AFailedPreloadLeavesTheEngineNotReadyAndSkipsTheCallback) {
    settings_.whisper_model = "large";
    bool called = false;
    engine().preload([&] { called = true; });
    // A preload that fails makes this return false. The log line checked below tells that failure
    // apart from a wait that merely ran out of time.
    EXPECT_FALSE(engine().wait_for_ready(TRANSCRIPTION_TIMEOUT));
    EXPECT_FALSE(called);
    EXPECT_TRUE(count_log_lines("Preload failed: "));
    EXPECT_FALSE(engine().capture());
}

TEST_F(EngineTest, InitialisationClearsRecoveryAudioOfAnEarlierRun) {
    // One block of 16000 samples, a second of audio, stands for what an earlier run left behind.
    backup_.save_buffer(AudioBlockList{AudioBlock(std::vector<float>(16000, 0.1f))}, true);
    // The flush comes before the check so that the saved audio can be found. The assertion then
    // makes sure there is something for init_components to clear; without it the test could pass
    // on an empty backup.
    backup_.flush();
    ASSERT_TRUE(backup_.has_recovery_audio());
    engine().init_components();
    EXPECT_FALSE(backup_.has_recovery_audio());
    EXPECT_TRUE(count_log_lines("Cleared recovery audio - starting fresh"));
}

// ---- a model that is not on this computer ----

TEST_F(EngineTest, AMissingModelOfflineSaysPlainlyWhatIsMissingAndHowToGetIt) {
    // "small" is a valid name, unlike "large", so it gets past the name check and fails only
    // because its files are not there.
    settings_.whisper_model = "small";
    try {
        engine().start();
        FAIL() << "start succeeded without a model";
    } catch (const ModelUnavailableError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Speech model 'small' is missing"), std::string::npos) << message;
        EXPECT_NE(message.find("Connect to the internet"), std::string::npos) << message;
    }
    const auto statuses = events_.statuses();
    ASSERT_FALSE(statuses.empty()) << "the front end heard of the attempt";
    // The status goes out before the exception, so a front end can tell the user what is happening
    // while start() is still trying.
    EXPECT_NE(statuses.front().find("'small' is not on this computer"), std::string::npos) << statuses.front();
    EXPECT_TRUE(count_log_lines("Speech model 'small' is missing and there is no connection to download it"));
    EXPECT_FALSE(engine().capture());
    EXPECT_FALSE(engine().is_active());
    EXPECT_EQ(events_.size(), 0u) << "no state change: nothing started";
}

TEST_F(EngineTest, AMissingModelIsDownloadedWithVisibleProgress) {
    // The local server offers the tiny model's files under the name of the small one. The download
    // stays short, and the size reported later comes from the requested name, not from the files.
    LoopbackHub hub;
    hub.add_repository("Systran/faster-whisper-small", tiny_test_model_dir());
    // Must be set before init_components, which does the download, so that the request goes to the
    // local server.
    env_.set("HF_ENDPOINT", hub.endpoint());
    settings_.whisper_model = "small";
    engine().init_components();
    EXPECT_EQ(engine().whisper()->model_info().model_size, "small");

    const auto statuses = events_.statuses();
    std::vector<std::string> progress;
    // Keeps only statuses that begin with the progress text; the others, such as the closing
    // "loading it", are checked on the full list.
    for (const auto& s : statuses)
        if (s.find("Downloading speech model 'small': ") == 0) progress.push_back(s);
    ASSERT_FALSE(progress.empty()) << testing::PrintToString(statuses);
    EXPECT_NE(progress.back().find(": 100% of "), std::string::npos) << progress.back();
    EXPECT_NE(statuses.back().find("downloaded - loading it"), std::string::npos) << statuses.back();
    EXPECT_TRUE(count_log_lines("Downloading speech model 'small': 100% of ")) << "progress is logged as well";

    // Transcribing with the fetched files shows that they arrived usable. They are the tiny
    // model's, so the expected text is the same as with the cached one.
    engine().on_speech_end(golden_audio("s01"));
    ASSERT_TRUE(events_.wait_for_text(TRANSCRIPTION_TIMEOUT));
    EXPECT_EQ(events_.texts().front(), "Hello world.");
}

// ---- a lost microphone, reported the way the capture reports it ----

class EngineRecovery : public EngineFixture {
protected:
    // The detector takes the blocks as the capture would deliver them.
    void speak_into_detector(const std::vector<float>& audio) {
        // Needs init_components first, as there is no detector before it. The blocks are fed on
        // the test's own thread, so the detector has taken in the whole recording when this
        // returns.
        for (const auto& block : as_blocks(audio)) engine().vad()->process_audio(block);
    }
};

TEST_F(EngineRecovery, BufferedSpeechIsTranscribedAfterTheErrorAndTheNextStartReinitialises) {
    engine().init_components();
    const auto speech = golden_audio("s05");
    speak_into_detector(speech);
    ASSERT_TRUE(engine().vad()->has_speech_data());

    // With speech in the detector, the error starts a transcription as well as being reported. The
    // error event comes before the text, so the front end learns of the lost microphone without
    // waiting for the result.
    engine().on_audio_error("Microphone disconnected");
    ASSERT_TRUE(events_.wait_for_text(TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();

    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "processing", "error", "idle"}))
        << "speech start, then the rescue: processing, the error, and the text last";
    // Index 2 is the error and index 3 the closing idle, which carries the rescued text.
    const auto events = events_.events();
    EXPECT_EQ(events[2].error, "Microphone disconnected");
    EXPECT_EQ(events[3].text, reference_text("s05"));
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text("s05")});
    EXPECT_TRUE(count_log_lines("Audio error: Microphone disconnected"));
    EXPECT_TRUE(count_log_lines("Emergency audio backup saved to disk"));
    // The text stops after "3.", so any length from 3.0 up to just under 4 seconds matches.
    EXPECT_TRUE(count_log_lines("Mic disconnected - transcribing 3."));
    EXPECT_FALSE(backup_.has_recovery_audio()) << "the backup goes once the text is out";
    EXPECT_FALSE(recorder_.is_recording()) << "the session was finished";
    EXPECT_FALSE(engine().capture()) << "the lost capture is dropped";
    EXPECT_FALSE(engine().is_active());
    EXPECT_EQ(engine().vad()->state(), VADState::SILENCE);

    engine().on_audio_error("Microphone disconnected");  // a repeated report changes nothing
    EXPECT_EQ(events_.size(), 4u);

    // The next start initialises everything again (here: until the capture
    // fails to open, as there is no microphone in this test).
    try {
        engine().start();
        engine().stop();
    } catch (const std::exception&) {
    }
    // The first initialisation is the one at the top of the test, the second comes from start().
    // Dropping the capture is what makes the engine set itself up again.
    EXPECT_EQ(count_log_lines("Initializing Tellwise components..."), 2u);
    EXPECT_TRUE(engine().capture());
}

TEST_F(EngineRecovery, FinishingTranscribesWhatWasSaidUntilTheStop) {
    engine().init_components();
    // finish() returns whether a recording went to transcription. It reports idle even when there
    // was none.
    EXPECT_FALSE(engine().finish()) << "nothing said: nothing to transcribe";
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"idle"}));

    speak_into_detector(golden_audio("s05"));
    EXPECT_TRUE(engine().finish());
    ASSERT_TRUE(events_.wait_for_text(TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();
    // The first idle belongs to the empty finish above. The second recording then gives listening,
    // idle from the stop, processing, and idle with the text.
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"idle", "listening", "idle", "processing", "idle"}))
        << "the stop's IDLE comes first, then the recording's processing and result";
    EXPECT_EQ(events_.texts(), std::vector<std::string>{reference_text("s05")});
    EXPECT_FALSE(engine().vad()->has_speech_data());
    EXPECT_FALSE(recorder_.is_recording());
}

TEST_F(EngineRecovery, SpeechOfAFifthOfASecondIsNotTranscribedAndStaysInTheBackup) {
    // At 16 kHz a block of 512 samples lasts 32 ms, so 64 ms are two blocks. The six blocks below
    // last 192 ms, enough for the detector to count them as speech but too short for the engine to
    // transcribe.
    settings_.min_speech_ms = 64;
    engine().init_components();
    speak_into_detector(std::vector<float>(6 * 512, 0.05f));  // 0.19 s
    ASSERT_TRUE(engine().vad()->has_speech_data());
    engine().on_audio_error("Microphone disconnected");
    // A transcription would have been counted before the error returned.
    engine().wait_for_transcriptions();
    // No processing event: the recording was turned away before any transcription began, and only
    // the error is reported.
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "error"}));
    EXPECT_TRUE(events_.texts().empty());
    ASSERT_TRUE(backup_.has_recovery_audio());
    const auto saved = backup_.get_recovery_audio();
    ASSERT_TRUE(saved);
    // All six blocks are kept, 3072 samples, with nothing cut from either end.
    EXPECT_EQ(saved->audio.size(), 6u * 512u);

    // The error dropped the capture, so this call initialises again instead of finding everything
    // in place, and that clears the backup.
    engine().init_components();  // the next start
    EXPECT_FALSE(backup_.has_recovery_audio());
    EXPECT_TRUE(count_log_lines("Cleared recovery audio - starting fresh"));
}

TEST_F(EngineRecovery, WithoutSpeechOnlyTheErrorIsReported) {
    engine().init_components();
    engine().on_audio_error("Microphone disconnected");
    // With nothing buffered there is no rescue and no backup, yet the capture is dropped just as
    // it is after speech.
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"error"}));
    EXPECT_FALSE(backup_.has_recovery_audio());
    EXPECT_FALSE(engine().capture());
}

TEST_F(EngineRecovery, AFailedRecoveryTranscriptionKeepsTheAudioInTheBackup) {
    engine().init_components();
    speak_into_detector(golden_audio("s01"));
    // The model is broken only after the speech is in the detector, so the failure hits the rescue
    // and not the recording.
    fs::remove_all(tmp_ / "hf");
    EXPECT_ANY_THROW(engine().whisper()->load_model(true));
    engine().on_audio_error("Microphone disconnected");
    // Counts events instead of waiting for ERROR, because the microphone's own error is also an
    // ERROR event and would end the wait before the transcription had failed.
    ASSERT_TRUE(events_.wait_until([](const auto& e) { return e.size() >= 4; }, TRANSCRIPTION_TIMEOUT));
    engine().wait_for_transcriptions();
    // The first error is the microphone's, the second the failed transcription's. Compare the
    // successful rescue, where the last event is idle and the backup is removed.
    EXPECT_EQ(events_.states(), (std::vector<std::string>{"listening", "processing", "error", "error"}));
    EXPECT_EQ(events_.events()[2].error, "Microphone disconnected");
    EXPECT_TRUE(backup_.has_recovery_audio()) << "the recording must survive a failed transcription";
}

}  // namespace
}  // namespace tellwise::test
