// The default skin put together on the scripted service: every way of
// quitting goes through one shutdown that asks while audio is at stake,
// waits for a transcription still under way, removes leftover audio and
// ends the process with status 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>

#include <atomic>
#include <fstream>
#include <optional>

#include "../bridge/fake_dictation_service.h"
#include "config/settings_manager.h"
#include "config/tellwise_settings.h"
#include "core/paths.h"
#include "history/daily_transcript.h"
#include "history/history_store.h"
#include "support/test_support.h"
#include "ui/main_window/dictation_controller.h"
#include "ui/main_window/tellwise_window.h"
#include "ui/startup/default_window_app.h"
#include "ui/startup/default_window_tray.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tellwise {
namespace {

// Each poll runs the Qt event loop once before testing the predicate. Queued calls and timers are
// delivered only there, so a plain wait on this thread would watch a state that cannot change. The
// result is false when the deadline passes first, which lets a test also assert that something
// does not happen.
bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = 30s) {
    return test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        deadline);
}

// After a lost microphone the engine may still be turning audio into text.
class TranscribingService : public test::FakeDictationService {
public:
    // The answer comes from the flag alone, independent of whether the service is active, so a
    // test can keep a transcription running while the window shows IDLE.
    bool transcribing() const override { return transcribing_; }
    // Atomic because the test sets it on its own thread while the app may ask from another one.
    std::atomic<bool> transcribing_{false};
};

// Creates missing parent folders first, since an ofstream cannot. The few bytes written only make
// the file exist; they are not real audio.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "audio";
}

class DefaultWindowAppTest : public ::testing::Test {
protected:
    // The debounce is static state that outlives a test, so it is cleared before the app is built.
    // The hooks must be filled before the constructor call, because they are handed over there.
    void SetUp() override {
        DictationController::reset_toggle_debounce();
        auto service = std::make_unique<TranscribingService>();
        // The pointer is taken before the move hands ownership to the app. It does not own the
        // service and must not be used after app_ is reset.
        service_ = service.get();
        DefaultWindowApp::Hooks hooks;
        // Stands in for the question to the user: it notes the state it was asked in and answers
        // with discard_, read at call time, so a test can choose the answer after SetUp.
        hooks.confirm_discard = [this](AppState state) {
            asked_in_ = state;
            return discard_;
        };
        // Only records the code, so the test process lives on and the status can be checked.
        hooks.exit_process = [this](int code) { exit_code_ = code; };
        hooks.make_daily = [this] { return std::make_unique<history::DailyTranscript>(dir_ / "Documents"); };
        app_ = std::make_unique<DefaultWindowApp>(settings_, std::move(service), hooks);
        // The engine gets ready in the background, hence the wait; tests start with it ready.
        app_->controller().prepare_engine();
        ASSERT_TRUE(pump_until([&] { return app_->controller().engine_ready(); }));
    }
    void TearDown() override {
        app_.reset();
        DictationController::reset_toggle_debounce();
    }
    void start_listening() {
        // Cleared again so that an earlier toggle in the same test cannot make this one count as a
        // bounce.
        DictationController::reset_toggle_debounce();
        ASSERT_TRUE(app_->controller().toggle(DictationController::Trigger::ORB));
        ASSERT_TRUE(pump_until([&] { return app_->controller().state() == AppState::LISTENING; }));
        // The window shows LISTENING at once; the service starts on the
        // bridge's command thread, which a loaded machine runs later.
        ASSERT_TRUE(pump_until([&] { return service_->is_active(); }));
    }
    // Finds the item by its label, so its position in the menu does not matter; null when no item
    // carries it.
    QAction* quit_item() const {
        for (QAction* action : app_->tray().menu()->actions())
            if (action->text() == DefaultWindowTray::QUIT_ITEM) return action;
        return nullptr;
    }
    // Loads a fresh store on each call, so the count does not come from an object the app holds.
    std::size_t history_entries() const {
        history::HistoryStore store;
        store.load();
        return store.entries().size();
    }

    test::TempDir dir_;
    TellwiseSettings settings_;
    TranscribingService* service_ = nullptr;
    bool discard_ = false;
    std::optional<AppState> asked_in_;
    std::optional<int> exit_code_;
    // Declared last and so destroyed first: the hooks inside it write to the fields above.
    std::unique_ptr<DefaultWindowApp> app_;
};

// Both folders hold leftovers before quitting, so their being empty afterwards shows the
// shutdown's work.
TEST_F(DefaultWindowAppTest, TrayQuitWhileIdleExitsZeroWithNoLeftoverAudio) {
    const fs::path data = get_data_dir();
    touch(data / "sessions" / "20250101_101010" / "chunk_0000.npy");
    touch(data / "recovery" / "audio_buffer.npy");
    quit_item()->trigger();
    ASSERT_TRUE(pump_until([&] { return exit_code_.has_value(); }));
    EXPECT_EQ(*exit_code_, 0);
    EXPECT_FALSE(asked_in_) << "nothing at stake, nothing to ask";
    // A removed folder and an emptied one both count as clean.
    const auto empty = [](const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); };
    EXPECT_TRUE(empty(data / "sessions"));
    EXPECT_TRUE(empty(data / "recovery"));
    EXPECT_TRUE(app_->shutting_down());
}

struct CloseCase {
    const char* name;
    bool discard;
    bool through_window_close;  // the window manager's close (Alt+F4), else the tray
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseWhileListening : public DefaultWindowAppTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileListening, AsksAndKeepsRecordingOrDiscardsWithoutAnEntry) {
    start_listening();
    // Must be set before the close or quit, which may ask at once.
    discard_ = GetParam().discard;
    if (GetParam().through_window_close) {
        app_->window().show();
        // QWidget::close() returns false when the close event is ignored, so the window stays
        // while the shutdown decides.
        EXPECT_FALSE(app_->window().close()) << "the window never closes by itself";
    } else {
        quit_item()->trigger();
    }
    ASSERT_TRUE(pump_until([&] { return asked_in_.has_value(); }));
    EXPECT_EQ(*asked_in_, AppState::LISTENING);
    if (!GetParam().discard) {
        // Give the shutdown every chance to go on wrongly.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(exit_code_);
        EXPECT_EQ(app_->controller().state(), AppState::LISTENING);
        EXPECT_TRUE(service_->is_active());
        EXPECT_FALSE(app_->shutting_down());
        return;
    }
    ASSERT_TRUE(pump_until([&] { return exit_code_.has_value(); }));
    EXPECT_EQ(*exit_code_, 0);
    EXPECT_FALSE(service_->is_active()) << "the engine was stopped";
    EXPECT_EQ(history_entries(), 0u) << "a discarded recording leaves no entry";
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseWhileListening,
                         ::testing::Values(CloseCase{"continue_from_tray", false, false},
                                           CloseCase{"discard_from_tray", true, false},
                                           CloseCase{"continue_from_window_close", false, true},
                                           CloseCase{"discard_from_window_close", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The controller is IDLE but the service still transcribes, so the shutdown has to ask the service
// and not rely on the shown state. A passing run spends the full 1500 ms in the negative wait; an
// early exit or a deleted chunk ends it at once as a failure.
TEST_F(DefaultWindowAppTest, QuitWaitsForATranscriptionStillRunningWhileTheWindowShowsIdle) {
    const fs::path chunk = get_data_dir() / "sessions" / "20250101_101010" / "chunk_0000.npy";
    touch(chunk);
    service_->transcribing_ = true;
    ASSERT_EQ(app_->controller().state(), AppState::IDLE);
    quit_item()->trigger();
    // The shutdown must not go on (and delete the chunks) meanwhile.
    ASSERT_FALSE(pump_until([&] { return exit_code_.has_value() || !fs::exists(chunk); }, 1500ms));
    EXPECT_FALSE(asked_in_);
    // Releasing the flag is the only change between the two waits, so the exit that follows is due
    // to the transcription ending.
    service_->transcribing_ = false;
    ASSERT_TRUE(pump_until([&] { return exit_code_.has_value(); }));
    EXPECT_EQ(*exit_code_, 0);
    EXPECT_FALSE(fs::exists(chunk)) << "once the text is safe, the audio goes";
}

TEST_F(DefaultWindowAppTest, TheWindowIsTitledFromTheProfileAndTheTrayFollowsTheState) {
    EXPECT_EQ(app_->window().windowTitle(), QStringLiteral("Tellwise AI"));
    start_listening();
    EXPECT_EQ(app_->tray().state(), AppState::LISTENING);
}

}  // namespace
}  // namespace tellwise
