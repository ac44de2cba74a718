// The default window's controller without a window, against the scripted
// service: the state machine, the debounce, errors, resume mode, what a
// finished dictation hands on, and closing while a transcription runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../bridge/fake_dictation_service.h"
#include "config/tellwise_settings.h"
#include "support/test_support.h"
#include "ui/bridge/engine_bridge.h"
#include "ui/main_window/dictation_controller.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Runs the Qt event loop before each look at the predicate, so that signals queued from helper
// threads reach the controller while the test waits. A plain sleep would leave them undelivered.
// The 30 s deadline only matters on failure, since the wait ends at the first check that holds.
bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = 30s) {
    return wait_until(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        deadline, 5ms);
}

// The scripted service, also counting what only the controller asks for.
class CountingService : public FakeDictationService {
public:
    // Counts instead of forwarding, so a test can tell "audio dropped once" from "audio kept" by
    // the number alone.
    void discard_session_audio() override { ++discards; }
    // Independent of is_active(): a test can have the engine transcribe while nothing is being
    // recorded.
    bool transcribing() const override { return busy; }
    // A lost microphone stops the engine on its own, as TellwiseEngine does.
    bool is_active() const override { return !microphone_lost && FakeDictationService::is_active(); }
    // Atomic because tests drive the service from helper threads as well as from the test's own
    // thread.
    std::atomic<int> discards{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> microphone_lost{false};
};

// Takes the place of the real save. Set `failure` and every save throws with that text until it is
// cleared.
class RecordingSink : public DictationSink {
public:
    void save(const FinishedDictation& dictation) override {
        // The throw comes before the push_back, so a failed save leaves `saved` empty and tests
        // can check for that.
        if (failure) throw std::runtime_error(*failure);
        saved.push_back(dictation);
    }
    std::vector<FinishedDictation> saved;
    std::optional<std::string> failure;
};

// A clock the test moves by hand.
struct ManualClock {
    // Starts far above zero, so a toggle time taken from this clock can be told from a zero time
    // point.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point(100h);
    void advance(std::chrono::milliseconds by) { at += by; }
};

class DictationControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock and the last toggle time are static, shared by all controllers in the process.
        // Both are set here before a controller exists, so a press in an earlier test cannot
        // debounce the first press of this one.
        DictationController::set_clock([this] { return clock_.at; });
        DictationController::reset_toggle_debounce();
        // The bridge comes first because the controller is constructed on a reference to it.
        bridge_ = std::make_unique<EngineBridge>(service_);
        controller_ = std::make_unique<DictationController>(*bridge_, service_, settings_, sink_);
    }
    void TearDown() override {
        // The reverse of the building order: the controller uses the bridge, so it has to go
        // first.
        controller_.reset();
        bridge_.reset();
        // The clock lambda captured this fixture. Left installed, it would read a destroyed clock_
        // in whatever test runs next.
        DictationController::set_clock({});
        DictationController::reset_toggle_debounce();
    }

    // An ASSERT in a helper returns from the helper only. The test body runs on after a failure
    // here, so later failures in the same test may just be its consequences.
    void make_ready() {
        controller_->prepare_engine();
        ASSERT_TRUE(pump_until([&] { return controller_->engine_ready(); }));
    }
    // A toggle well clear of the previous one.
    bool toggle(DictationController::Trigger trigger = DictationController::Trigger::ORB) {
        // One second is twice the 0.5 s debounce window, so a refusal from this helper comes from
        // the state or the trigger, not from the debounce. The second also counts towards whatever
        // is measured on clock_.
        clock_.advance(1s);
        return controller_->toggle(trigger);
    }
    void start_listening() {
        // Taken before the toggle, because a test that records several times already has calls in
        // the list. Waiting for one more than that is what proves this start arrived.
        const std::size_t calls = service_.calls().size();
        ASSERT_TRUE(toggle());
        ASSERT_TRUE(service_.wait_for_calls(calls + 1));
        ASSERT_TRUE(pump_until([&] { return service_.is_active(); }));
        // One more pass delivers what the start has queued by now, so that callers begin from a
        // settled LISTENING state.
        QCoreApplication::processEvents();
        ASSERT_EQ(controller_->state(), AppState::LISTENING);
    }
    // The engine's side of a stop that transcribes: what TellwiseEngine
    // reports for a recording of `seconds` that gave `text`.
    void engine_transcribes(const std::string& text, double seconds) {
        // The duration is added to the running total, not set, and this happens before any event
        // is fired so that the total is in place when the controller handles the text. In the
        // resume test, 0.4 s and then 3.0 s raise the total by 3.4, yet the saved length must be
        // 3.0: the difference made by that one dictation.
        EngineStats stats = service_.stats();
        stats.total_duration += seconds;
        service_.set_stats(stats);
        // Fired from a thread other than the controller's. The join means that all three reports
        // have been made on return and that the captured references outlive the thread. The caller
        // still has to pump events before it checks the controller.
        std::thread([&] {
            service_.fire_state({DictationState::PROCESSING, {}, 0.0, {}});
            service_.fire_state({DictationState::IDLE, text, 0.9, {}});
            service_.fire_text(text);
        }).join();
    }

    ManualClock clock_;
    CountingService service_;
    TellwiseSettings settings_;
    RecordingSink sink_;
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<DictationController> controller_;
};

TEST_F(DictationControllerTest, TogglesBeforeTheEngineIsReadyAreIgnored) {
    EXPECT_TRUE(controller_->status_text().startsWith("Loading model"));
    // make_ready() is left out on purpose: the press is refused for want of an engine, and the
    // empty call list below shows that it never reached the service.
    EXPECT_FALSE(controller_->toggle());
    QCoreApplication::processEvents();
    EXPECT_TRUE(service_.calls().empty());
    EXPECT_EQ(controller_->state(), AppState::IDLE);
}

TEST_F(DictationControllerTest, DebounceIgnoresASecondPressWithinHalfASecond) {
    make_ready();
    struct Row {
        const char* name;
        std::chrono::milliseconds after_previous;
        bool accepted;
        AppState state_after;
    };
    // Each row's press comes that long after the previous row's press.
    const Row rows[] = {
        {"first press starts", 1000ms, true, AppState::LISTENING},
        {"0.3 s later ignored", 300ms, false, AppState::LISTENING},
        {"0.6 s after the first: an ignored press does not lengthen the window", 300ms, true, AppState::PROCESSING},
        {"0.3 s later, while processing, ignored", 300ms, false, AppState::PROCESSING},
    };
    // The rows are one sequence and share state, with presses at 1.0, 1.3, 1.6 and 1.9 s. The
    // press at 1.6 is 0.6 s after the accepted one but only 0.3 s after the ignored one, so it
    // would fail if ignored presses restarted the window. The controller is called directly
    // because the toggle() helper would add a second of its own.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clock_.advance(row.after_previous);
        EXPECT_EQ(controller_->toggle(), row.accepted);
        EXPECT_EQ(controller_->state(), row.state_after);
    }
}

TEST_F(DictationControllerTest, TheLastToggleTimeIsSharedByEveryController) {
    make_ready();
    EngineBridge other_bridge(service_);
    // A service and bridge of its own, so the static toggle time is what links the second
    // controller to the first.
    CountingService other_service;
    EngineBridge second_bridge(other_service);
    DictationController second(second_bridge, other_service, settings_, sink_);
    // Both controllers must be ready, or the refusal below could come from an unprepared engine
    // instead of the shared debounce.
    second.prepare_engine();
    ASSERT_TRUE(pump_until([&] { return second.engine_ready(); }));
    clock_.advance(1s);
    ASSERT_TRUE(controller_->toggle());
    clock_.advance(200ms);
    EXPECT_FALSE(second.toggle()) << "a press in another window within 0.5 s is the same press";
    // Now 0.8 s after the accepted press and 0.6 s after the refused one. The second controller is
    // still idle, so this press is accepted as a start.
    clock_.advance(600ms);
    EXPECT_TRUE(second.toggle());
}

TEST_F(DictationControllerTest, AToggleInProcessingIsIgnoredButStartsANewDebounceWindow) {
    make_ready();
    start_listening();
    ASSERT_TRUE(toggle());
    ASSERT_EQ(controller_->state(), AppState::PROCESSING);
    // A full second puts this press outside the debounce window, so the refusal is due to
    // PROCESSING. Unlike a debounced press, it still moves the last toggle time, which the final
    // check compares with the current clock.
    clock_.advance(1s);
    EXPECT_FALSE(controller_->toggle());
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
    EXPECT_GT(DictationController::last_toggle_time().time_since_epoch().count(), 0);
    EXPECT_EQ(DictationController::last_toggle_time(), clock_.at);
}

TEST_F(DictationControllerTest, VoiceCommandsOnlyActWhereTheyFit) {
    make_ready();
    // All presses here go through the helper, one second apart, so each refusal is down to the
    // trigger not fitting the state. A refused command must leave the state as it was, since the
    // next line builds on it.
    EXPECT_FALSE(toggle(DictationController::Trigger::VOICE_STOP)) << "stop while idle";
    EXPECT_EQ(controller_->state(), AppState::IDLE);
    EXPECT_TRUE(toggle(DictationController::Trigger::VOICE_START));
    EXPECT_EQ(controller_->state(), AppState::LISTENING);
    EXPECT_FALSE(toggle(DictationController::Trigger::VOICE_START)) << "start while listening";
    EXPECT_TRUE(toggle(DictationController::Trigger::VOICE_STOP));
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
    EXPECT_FALSE(toggle(DictationController::Trigger::VOICE_START)) << "start while processing";
}

TEST_F(DictationControllerTest, AFinishedDictationIsSavedWithTheRecordedLengthNotTheWallTime) {
    make_ready();
    start_listening();
    // With the second added by toggle(), 31 s pass on the clock between start and stop, while the
    // engine reports 2.5 s. A length taken from the clock could not pass the check below.
    clock_.advance(30s);  // the wall clock runs on while the stop drains
    ASSERT_TRUE(toggle());
    // The start and the stop make two calls. The stop may reach the service after toggle()
    // returns, so its name is read only once it has arrived.
    ASSERT_TRUE(service_.wait_for_calls(2));
    EXPECT_EQ(service_.call_names().back(), "toggle_keeping_speech") << "the engine transcribes what it heard";
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
    engine_transcribes("Hello there world", 2.5);
    ASSERT_TRUE(pump_until([&] { return sink_.saved.size() == 1; }));
    const FinishedDictation& saved = sink_.saved.front();
    EXPECT_EQ(saved.text, "Hello there world");
    // Outside resume mode the whole text and the newly spoken text are the same. They differ only
    // when an older entry is being extended.
    EXPECT_EQ(saved.new_text, "Hello there world");
    EXPECT_DOUBLE_EQ(saved.duration_seconds, 2.5);
    EXPECT_EQ(saved.words, 3);
    EXPECT_FALSE(saved.resume_target);
    EXPECT_EQ(controller_->state(), AppState::IDLE);
    EXPECT_EQ(controller_->transcript_text(), "Hello there world");
    EXPECT_EQ(service_.discards, 1) << "the session's audio goes once its text is saved";
}

TEST_F(DictationControllerTest, AFailedSaveKeepsTheAudioAndLeavesNoExceptionInTheSlot) {
    make_ready();
    // The sink will throw while the controller handles the finished text. Qt does not support
    // exceptions leaving a slot, so the controller has to catch it and turn it into an error text.
    sink_.failure = "disk full";
    start_listening();
    ASSERT_TRUE(toggle());
    engine_transcribes("keep my words", 1.5);
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    EXPECT_TRUE(sink_.saved.empty());
    EXPECT_EQ(service_.discards, 0) << "the audio is the only copy of the words";
    EXPECT_TRUE(controller_->error_text().contains("disk full"));
    // The words stay on screen although they were not stored, so the user can still copy them.
    EXPECT_EQ(controller_->transcript_text(), "keep my words");
}

TEST_F(DictationControllerTest, AnEmptyResultSavesNothingAndKeepsTheAudio) {
    make_ready();
    start_listening();
    ASSERT_TRUE(toggle());
    // Three spaces count as no speech: the text is judged after trimming, not by its length. With
    // nothing saved, the audio is kept as well.
    engine_transcribes("   ", 1.0);
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    EXPECT_TRUE(sink_.saved.empty());
    EXPECT_EQ(service_.discards, 0);
}

TEST_F(DictationControllerTest, AStartThatThrowsReturnsToIdleWithTheError) {
    make_ready();
    service_.fail_starts("No microphone found");
    QSignalSpy errors(controller_.get(), &DictationController::error_changed);
    // The toggle itself is accepted. The failure is reported afterwards, which is why the test
    // waits for the error text before it looks at the state.
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(pump_until([&] { return !controller_->error_text().isEmpty(); }));
    EXPECT_EQ(controller_->state(), AppState::IDLE);
    EXPECT_TRUE(controller_->error_text().contains("No microphone found"));
    EXPECT_TRUE(controller_->sub_status_text().contains("No microphone found"));
    // The next attempt, with a microphone, starts normally and clears the error.
    service_.fail_starts(std::nullopt);
    start_listening();
    EXPECT_TRUE(controller_->error_text().isEmpty());
}

TEST_F(DictationControllerTest, EngineErrorsSayWhatFailed) {
    make_ready();
    struct Row {
        const char* name;
        bool stop_first;  // the error arrives while transcribing, not while recording
        bool microphone_lost;
        bool rescue_first;  // the engine reports the rescue's PROCESSING before the error
        const char* error;
        const char* status;
    };
    const Row rows[] = {
        {"microphone lost while recording", false, true, false, "Input overflowed", "Microphone disconnected"},
        {"microphone lost, speech being rescued", false, true, true, "Microphone disconnected",
         "Microphone disconnected"},
        {"transcription failure after a stop", true, false, false, "model file truncated", "Transcription failed"},
        {"transcription failure of an utterance the engine ended", false, false, true, "out of memory",
         "Transcription failed"},
    };
    // The first row shows "Microphone disconnected" though its error text names no microphone.
    // Rows two and four both report PROCESSING before the error, but differ in the message and in
    // whether the service still counts as active. Each row must leave the service stopped, because
    // the next one starts a recording on the same controller.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_listening();
        if (row.stop_first) {
            ASSERT_TRUE(toggle());
        }
        // Set only after the recording has started: start_listening() waits for is_active(), which
        // this flag holds at false.
        service_.microphone_lost = row.microphone_lost;
        if (row.stop_first || row.rescue_first) {
            std::thread([&] { service_.fire_state({DictationState::PROCESSING, {}, 0.0, {}}); }).join();
            // Waits until the controller has taken in PROCESSING, so that the error is certain to
            // meet a running transcription and not a recording.
            ASSERT_TRUE(pump_until([&] { return controller_->stage_text() == "Transcribing"; }));
        }
        std::thread([&] { service_.fire_state({DictationState::ERROR, {}, 0.0, row.error}); }).join();
        ASSERT_TRUE(pump_until([&] { return controller_->status_text() == row.status; }));
        EXPECT_EQ(controller_->state(), AppState::IDLE);
        EXPECT_TRUE(controller_->error_text().contains(row.error));
        // A later toggle starts a new recording.
        service_.microphone_lost = false;
        // A lost microphone only hid the fake's own active state, and clearing the flag can bring
        // it back. Stopping through the bridge keeps the next row's start from meeting a service
        // that is still recording.
        if (service_.is_active()) {
            ASSERT_TRUE(bridge_->stop());
            ASSERT_TRUE(pump_until([&] { return !service_.is_active(); }));
        }
        QCoreApplication::processEvents();
    }
}

TEST_F(DictationControllerTest, ResumeAppendsOnlyTheNewWordsToFileAndStatistics) {
    make_ready();
    QSignalSpy resume(controller_.get(), &DictationController::resume_mode_changed);
    // Resuming starts the recording by itself, so the toggle a few lines down is the stop.
    ASSERT_TRUE(controller_->resume_entry("entry-7", "Old words here"));
    ASSERT_TRUE(pump_until([&] { return service_.is_active(); }));
    EXPECT_EQ(controller_->status_text(), "RESUMING...");
    EXPECT_TRUE(controller_->resume_mode());
    ASSERT_TRUE(toggle());

    // Nothing said: resume mode stays on for the next dictation.
    engine_transcribes("", 0.4);
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    EXPECT_TRUE(controller_->resume_mode());
    EXPECT_EQ(controller_->resume_target(), "entry-7");

    // An ordinary start this time, not resume_entry(): the remembered entry alone must bring back
    // the resuming status.
    start_listening();
    EXPECT_EQ(controller_->status_text(), "RESUMING...");
    ASSERT_TRUE(toggle());
    engine_transcribes("two more", 3.0);
    // A count of one also proves that the empty dictation before it was not saved.
    ASSERT_TRUE(pump_until([&] { return sink_.saved.size() == 1; }));
    const FinishedDictation& saved = sink_.saved.front();
    EXPECT_EQ(saved.new_text, "two more");
    // Two words, not the five of the joined text, and 3.0 s, not 3.4. Statistics that took the
    // whole text would count the old words again.
    EXPECT_EQ(saved.words, 2);
    EXPECT_DOUBLE_EQ(saved.duration_seconds, 3.0);
    EXPECT_EQ(saved.resume_target, "entry-7");
    // The joined text is the old text, a blank line, a "--- resumed ... ---" line, a blank line
    // and the new words. What stands in the middle of the marker is left unchecked.
    EXPECT_TRUE(saved.text.starts_with("Old words here\n\n--- resumed ")) << saved.text;
    EXPECT_TRUE(saved.text.ends_with(" ---\n\ntwo more")) << saved.text;
    EXPECT_EQ(controller_->transcript_text().toStdString(), saved.text);
    EXPECT_FALSE(controller_->resume_mode()) << "the history update ends resume mode";
}

TEST_F(DictationControllerTest, ExitResumeModeForgetsTheEntry) {
    make_ready();
    ASSERT_TRUE(controller_->resume_entry("e1", "base"));
    ASSERT_TRUE(toggle());
    // An empty result keeps resume mode on while idle, which is the situation exit_resume_mode()
    // has to end.
    engine_transcribes("", 0.2);
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    controller_->exit_resume_mode();
    EXPECT_FALSE(controller_->resume_mode());
    EXPECT_TRUE(controller_->transcript_text().isEmpty());
    start_listening();
    ASSERT_TRUE(toggle());
    engine_transcribes("fresh", 1.0);
    ASSERT_TRUE(pump_until([&] { return sink_.saved.size() == 1; }));
    EXPECT_EQ(sink_.saved.front().text, "fresh");
    // Without a target, the next dictation is saved as an entry of its own and carries nothing of
    // "base".
    EXPECT_FALSE(sink_.saved.front().resume_target);
}

TEST_F(DictationControllerTest, WarningsWhileAudioIsAtStakeRestoreTheTextBeforeTheFirst) {
    make_ready();
    start_listening();
    // Read before the first warning, as this is the text that has to return in the end.
    const QString before = controller_->sub_status_text();
    EXPECT_FALSE(controller_->history_entry_clicked());
    EXPECT_EQ(controller_->sub_status_text(), "⚠ Recording in progress");
    // This second warning arrives while the first is still showing. If it remembered the text on
    // screen, the status would fall back to the first warning and stay there.
    EXPECT_FALSE(controller_->resume_entry("e1", "text")) << "no resume while recording";
    EXPECT_FALSE(controller_->resume_mode());
    // clock_ stands still here, so the text has to come back without the manual clock moving. The
    // wait is in real time.
    ASSERT_TRUE(pump_until([&] { return controller_->sub_status_text() == before; }, 10s))
        << "the second warning must not come back as the previous text";
}

TEST_F(DictationControllerTest, ClosingWhileATranscriptionRunsWaitsForItsText) {
    make_ready();
    struct Row {
        const char* name;
        bool listening;
        bool busy;
        DictationController::CloseAnswer answer;
    };
    const Row rows[] = {
        {"idle, nothing running", false, false, DictationController::CloseAnswer::CLOSE},
        {"idle, but the engine transcribes rescued audio", false, true, DictationController::CloseAnswer::WAIT},
        {"recording", true, false, DictationController::CloseAnswer::ASK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service_.busy = row.busy;
        if (row.listening) start_listening();
        EXPECT_EQ(controller_->request_close(), row.answer);
        if (row.answer == DictationController::CloseAnswer::WAIT) {
            // Closing is put off, not refused: no signal while the service is busy, then exactly
            // one after it falls idle.
            QSignalSpy ready(controller_.get(), &DictationController::close_ready);
            QCoreApplication::processEvents();
            EXPECT_EQ(ready.count(), 0) << "still transcribing";
            service_.busy = false;
            ASSERT_TRUE(pump_until([&] { return ready.count() == 1; }));
        }
        if (row.listening) {
            // The controller is idle as soon as the call returns, but the service stops a little
            // later, hence the wait.
            controller_->discard_and_close();
            EXPECT_EQ(controller_->state(), AppState::IDLE);
            ASSERT_TRUE(pump_until([&] { return !service_.is_active(); }));
        }
    }
}

TEST_F(DictationControllerTest, TheRecordingLimitStopsWithoutTheDebounce) {
    // Changed after SetUp built the controller, which therefore has to see the new limit through
    // the settings object it was given.
    settings_.max_recording_seconds = 10;
    make_ready();
    start_listening();
    clock_.advance(9s);
    // Ticks are stepped by hand, so the test decides the exact moment of each check and waits for
    // no timer.
    controller_->step_recording_tick();
    EXPECT_EQ(controller_->state(), AppState::LISTENING);
    EXPECT_TRUE(controller_->recording_clock_text().startsWith("⏺  9.0s"))
        << controller_->recording_clock_text().toStdString();
    // Exactly 10 s since the start. Reaching the limit is enough; it need not be exceeded.
    clock_.advance(1s);
    controller_->step_recording_tick();
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
}

TEST_F(DictationControllerTest, TheProgressEstimateFollowsTheLastRecording) {
    make_ready();
    start_listening();
    clock_.advance(10s);
    ASSERT_TRUE(controller_->toggle());
    // The clock ran 10 s, yet the length is still 0 right after the stop: it is not taken from the
    // clock at this point, so the first estimate falls back to its default.
    EXPECT_DOUBLE_EQ(controller_->last_recording_seconds(), 0.0);
    struct Row {
        const char* name;
        std::chrono::milliseconds elapsed;
        int percent;
    };
    // Without a previous recording the estimate is 1 s.
    const Row rows[] = {{"start", 0ms, 0}, {"half", 500ms, 50}, {"capped", 5000ms, 95}};
    // Processing began at this clock reading. Each row sets the time from here, so the elapsed
    // times do not add up: 500 ms of 1 s gives 50 %, and 5 s would give 500 % but is held at 95.
    auto started = clock_.at;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clock_.at = started + row.elapsed;
        controller_->step_processing_tick();
        EXPECT_EQ(controller_->progress_percent(), row.percent);
    }
    // The bar has 20 cells, so 95 % fills 19 and leaves one empty.
    EXPECT_TRUE(controller_->progress_text().contains(QString(19, QChar(0x2593)) + QChar(0x2591)));
}

TEST_F(DictationControllerTest, TheEngineFailingToPrepareShowsTheError) {
    class FailingService : public CountingService {
    public:
        void prepare(std::function<void(const std::string&)> on_done) override {
            // The callback is copied into the thread because the detached thread can outlive this
            // call. A message that is not empty reports a failed preparation.
            std::thread([on_done] { on_done("Model 'tiny' is not on this computer"); }).detach();
        }
    } failing;
    EngineBridge bridge(failing);
    DictationController controller(bridge, failing, settings_, sink_);
    QSignalSpy failed(&controller, &DictationController::engine_failed);
    controller.prepare_engine();
    ASSERT_TRUE(pump_until([&] { return failed.count() == 1; }));
    EXPECT_EQ(controller.status_text(), "Engine Error");
    EXPECT_TRUE(controller.sub_status_text().startsWith("Model 'tiny'"));
    EXPECT_FALSE(controller.engine_ready());
    // Moves clear of the debounce window, so the refusal can only come from the engine that is not
    // ready.
    clock_.advance(1s);
    EXPECT_FALSE(controller.toggle());
}

}  // namespace
}  // namespace tellwise::test
