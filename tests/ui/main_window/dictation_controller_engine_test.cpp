// The controller on the real engine: the shared test model, PortAudio
// recording a private PulseAudio that plays golden utterances, the bridge's
// command thread. Live text on the engine's own transcriber, a pause that
// ends an utterance during live text, a lost microphone, a failing start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/tellwise_engine.h"
#include "engine_fixture.h"
#include "support/test_support.h"
#include "support/virtual_microphone_suite.h"
#include "ui/bridge/engine_bridge.h"
#include "ui/main_window/dictation_controller.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Generous: every test program may run at once on two loaded cores.
constexpr auto RESULT_TIMEOUT = 180s;
constexpr double S05_SECONDS = 3.44;

bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = RESULT_TIMEOUT) {
    return wait_until(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        deadline, 5ms);
}

class RecordingSink : public DictationSink {
public:
    void save(const FinishedDictation& dictation) override { saved.push_back(dictation); }
    std::vector<FinishedDictation> saved;
};

class ControllerOnEngine : public WithVirtualMicrophone<EngineFixture> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (IsSkipped()) return;
        TELLWISE_REQUIRE_MICROPHONE();
        if (!mic_->running()) mic_->restart_daemon();
        settings_.min_speech_ms = 32;  // the tiny model needs the first sound (see the engine's tests)
        VirtualMicrophone::write_alsa_config(tmp_ / "home");
        DictationController::reset_toggle_debounce();
    }
    void TearDown() override {
        controller_.reset();
        bridge_.reset();
        if (service_) service_->stop();
        service_.reset();
        DictationController::reset_toggle_debounce();
    }

    void make_controller() {
        service_ = std::make_unique<TellwiseEngine>(settings_, recorder_, backup_);
        bridge_ = std::make_unique<EngineBridge>(*service_);
        controller_ = std::make_unique<DictationController>(*bridge_, *service_, settings_, sink_);
        heard_id_ = service_->add_audio_listener([this](const AudioBlock& block) { heard_samples_ += block.size(); });
    }
    void make_ready() {
        make_controller();
        const auto before = std::chrono::steady_clock::now();
        controller_->prepare_engine();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the model loads off the UI thread";
        ASSERT_TRUE(pump_until([&] { return controller_->engine_ready(); }))
            << controller_->status_text().toStdString();
    }
    // Starts a dictation and returns once the microphone delivers blocks.
    void start_dictation() {
        DictationController::reset_toggle_debounce();
        ASSERT_TRUE(controller_->toggle());
        ASSERT_EQ(controller_->state(), AppState::LISTENING);
        const std::size_t before = heard_samples_;
        ASSERT_TRUE(pump_until([&] { return heard_samples_ > before; }, FIRST_BLOCK_TIMEOUT))
            << "no block from the microphone";
    }
    void stop_dictation() {
        DictationController::reset_toggle_debounce();
        ASSERT_TRUE(controller_->toggle());
    }
    void play_golden(const std::string& id) { mic_->play(golden_dir() / "wav" / (id + ".wav")); }
    bool wait_until_live_holds(double seconds) {
        return pump_until([&] { return controller_->live_buffer_seconds() >= seconds; });
    }

    RecordingSink sink_;
    std::unique_ptr<TellwiseEngine> service_;
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<DictationController> controller_;
    std::atomic<std::size_t> heard_samples_{0};
    std::uint64_t heard_id_ = 0;
};

TEST_F(ControllerOnEngine, ALiveDictationIsTranscribedOnceWithItsRecordedLength) {
    // A pause this short ends the utterance inside the dictation: the
    // detector's own speech end must not deliver the words a second time.
    settings_.min_silence_ms = 700;
    make_ready();
    start_dictation();
    ASSERT_TRUE(controller_->live_transcription_running()) << "live text from the first dictation on";
    const double fed_before = controller_->live_buffer_seconds();
    play_golden("s05");
    // The utterance, then well over the pause that ends it.
    ASSERT_TRUE(wait_until_live_holds(fed_before + S05_SECONDS + 2.0));
    EXPECT_GE(count_log_lines("Utterance end left to the live transcriber"), 1u)
        << "the detector ended the utterance by itself";
    const double recorded = controller_->live_buffer_seconds();
    EXPECT_GT(recorded, fed_before + S05_SECONDS);
    stop_dictation();
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE && !sink_.saved.empty(); }));
    service_->wait_for_transcriptions();
    QCoreApplication::processEvents();

    ASSERT_EQ(sink_.saved.size(), 1u) << "one dictation, one text";
    const FinishedDictation& saved = sink_.saved.front();
    EXPECT_FALSE(saved.text.empty());
    EXPECT_EQ(saved.text, controller_->transcript_text().toStdString());
    EXPECT_EQ(service_->stats().transcriptions, 0) << "the engine transcribed nothing itself";
    // The live transcriber's own length of what it was fed, not the wall time.
    EXPECT_GE(saved.duration_seconds, recorded);
    EXPECT_LT(saved.duration_seconds, recorded + 5.0);
    EXPECT_FALSE(service_->is_active());
    // The words are saved: the recording's audio files are gone.
    const auto session = recorder_.session_folder();
    ASSERT_TRUE(session) << "the detector recorded a session";
    EXPECT_FALSE(ChunkedRecorder::load_session_audio(*session)) << "audio left in " << session->string();
}

TEST_F(ControllerOnEngine, LiveTextShowsWhileRecording) {
    make_controller();
    // Short chunks, so the utterance fills one before the stop.
    controller_->set_streaming_config({6.0f, 1.0f, 16000, 5.0f});
    controller_->prepare_engine();
    ASSERT_TRUE(pump_until([&] { return controller_->engine_ready(); }));
    QSignalSpy transcript(controller_.get(), &DictationController::transcript_changed);
    start_dictation();
    play_golden("s05");
    ASSERT_TRUE(pump_until([&] { return controller_->status_text().startsWith("Listening... "); }))
        << controller_->status_text().toStdString();
    EXPECT_EQ(controller_->state(), AppState::LISTENING);
    EXPECT_EQ(controller_->sub_status_text(), "Chunk 1 transcribed");
    EXPECT_FALSE(controller_->transcript_text().trimmed().isEmpty());
    EXPECT_TRUE(controller_->status_text().endsWith(" words"));
    stop_dictation();
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    ASSERT_EQ(sink_.saved.size(), 1u);
    EXPECT_EQ(sink_.saved.front().text, controller_->transcript_text().toStdString());
}

TEST_F(ControllerOnEngine, EveryDictationFeedsTheLiveTranscriberOnceAndFromItsOwnStart) {
    make_ready();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start_dictation();
        const std::size_t heard_at_start = heard_samples_;
        const double live_at_start = controller_->live_buffer_seconds();
        ASSERT_TRUE(pump_until([&] { return heard_samples_ >= heard_at_start + 16000; })) << "a second of audio";
        const double heard = static_cast<double>(heard_samples_ - heard_at_start) / 16000.0;
        const double live = controller_->live_buffer_seconds() - live_at_start;
        // One listener: the live transcriber holds what the microphone gave,
        // not twice that (blocks of 32 ms may fall on either side).
        EXPECT_NEAR(live, heard, 0.2) << "live " << live << " s, heard " << heard << " s";
        EXPECT_LT(live_at_start, 2.5) << "a new dictation starts without the old one's audio";
        stop_dictation();
        ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    }
    EXPECT_TRUE(sink_.saved.empty()) << "silence gives no dictation";
}

TEST_F(ControllerOnEngine, ALostMicrophoneStopsLiveTextAndSavesTheRescuedSpeechOnce) {
    make_ready();
    start_dictation();
    play_golden("s05");
    ASSERT_TRUE(wait_until_live_holds(S05_SECONDS + 0.5));
    mic_->kill_daemon();
    ASSERT_TRUE(pump_until([&] { return controller_->status_text() == "Microphone disconnected"; }));
    EXPECT_EQ(controller_->state(), AppState::IDLE);
    EXPECT_FALSE(controller_->live_transcription_running()) << "the next dictation must not get this audio";

    // The engine still transcribes the rescued speech while the state says
    // IDLE: a quit now waits for its text instead of dropping it.
    QSignalSpy close_ready(controller_.get(), &DictationController::close_ready);
    const auto answer = controller_->request_close();
    if (answer == DictationController::CloseAnswer::WAIT) {
        ASSERT_TRUE(pump_until([&] { return close_ready.count() == 1; }));
        EXPECT_EQ(sink_.saved.size(), 1u) << "the close waited until the text was saved";
    } else {
        EXPECT_EQ(answer, DictationController::CloseAnswer::CLOSE);
        EXPECT_FALSE(service_->transcribing()) << "a quit while transcribing must wait";
    }
    ASSERT_TRUE(pump_until([&] { return !sink_.saved.empty(); })) << "the engine's rescue of the speech";
    service_->wait_for_transcriptions();
    QCoreApplication::processEvents();
    ASSERT_EQ(sink_.saved.size(), 1u) << "the live final of the lost recording is dropped";
    EXPECT_EQ(sink_.saved.front().text, reference_text("s05"));

    // Back again: a new dictation with live text, fed once, from nothing.
    mic_->restart_daemon();
    start_dictation();
    EXPECT_TRUE(controller_->live_transcription_running());
    EXPECT_LT(controller_->live_buffer_seconds(), 2.5);
    stop_dictation();
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
}

TEST_F(ControllerOnEngine, AStartWithoutAMicrophoneReturnsToIdleWithTheError) {
    settings_.audio_device = 97;  // no such device
    make_controller();
    controller_->prepare_engine();
    ASSERT_TRUE(pump_until([&] { return controller_->engine_ready() || !controller_->error_text().isEmpty(); }));
    if (!controller_->engine_ready()) {
        // The device is checked when the components are made: the window says so.
        EXPECT_EQ(controller_->status_text(), "Engine Error");
        return;
    }
    ASSERT_TRUE(controller_->toggle());
    ASSERT_TRUE(pump_until([&] { return !controller_->error_text().isEmpty(); }));
    EXPECT_EQ(controller_->state(), AppState::IDLE);
    EXPECT_FALSE(controller_->live_transcription_running());
    EXPECT_FALSE(service_->is_active());
}

TEST_F(ControllerOnEngine, AModelThatCannotLoadIsShownAndRecordingStaysImpossible) {
    settings_.whisper_model = "no such model!";
    make_controller();
    QSignalSpy failed(controller_.get(), &DictationController::engine_failed);
    controller_->prepare_engine();
    ASSERT_TRUE(pump_until([&] { return failed.count() == 1; }));
    EXPECT_EQ(controller_->status_text(), "Engine Error");
    EXPECT_TRUE(controller_->error_text().contains("no such model!")) << controller_->error_text().toStdString();
    EXPECT_FALSE(controller_->toggle());
    QCoreApplication::processEvents();
    EXPECT_FALSE(service_->is_active());
}

}  // namespace
}  // namespace tellwise::test
