// The tray front end on a scripted service, offscreen: its icon follows the
// service's reports, its menu drives the service on the bridge's thread, and
// quitting stops the service before the icon goes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest/QTest>

#include <thread>

#include "config/tellwise_settings.h"
#include "core/log_capture.h"
#include "support/test_support.h"
#include "ui/bridge/fake_dictation_service.h"
#include "ui/tray/tellwise_tray.h"
#include "ui/tray/tray_icon_image.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Creates the one QApplication on first use and never deletes it, so it lasts until the process
// ends. Qt keeps references to argc and argv, which is why they are static. The platform must be
// chosen before the constructor runs, and a value already set in the environment wins.
QApplication& app() {
    static int argc = 1;
    static char name[] = "tellwise_ui_tray_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Reports from service threads reach the tray through this thread's event loop, so a plain wait
// would never see them. Events are processed before each check.
bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = 30s) {
    return wait_until(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        deadline, 5ms);
}

class TrayOnService : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before any menu or tray icon is created.
        app();
        // No global grab from a test: a combination that is none fails at once.
        settings_.toggle_hotkey = "not a hotkey";
        auto service = std::make_unique<FakeDictationService>();
        // The tray takes ownership of the service in the next step. This raw pointer stays for
        // scripting it and is valid only as long as tray_ is.
        service_ = service.get();
        tray_ = std::make_unique<TellwiseTray>(settings_, std::move(service));
        tray_->open();
    }
    QAction* item(const char* text) {
        for (QAction* action : tray_->menu()->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no menu item " << text;
        return nullptr;
    }
    QString tooltip() { return tray_->icon()->toolTip(); }
    // The colour in the middle of the microphone's head.
    QString icon_colour() { return tray_->icon()->icon().pixmap(64, 64).toImage().pixelColor(32, 20).name(); }

    // Members are destroyed in reverse order, so the tray goes first, while its settings and the
    // log capture still exist. Being first, the capture is also in place when SetUp provokes the
    // hotkey error.
    ScopedLogCapture log_;
    TellwiseSettings settings_;
    FakeDictationService* service_ = nullptr;
    std::unique_ptr<TellwiseTray> tray_;
};

TEST_F(TrayOnService, OpensIdleAndNamesTheHotkeyThatFailed) {
    // The tooltip before any report. A reported idle state reads "Tellwise - IDLE" instead, so the
    // idle row below cannot pass on the opening state.
    EXPECT_EQ(tooltip(), "Tellwise by Bravik");
    EXPECT_EQ(icon_colour(), "#666666");
    EXPECT_TRUE(tray_->icon()->isVisible());
    EXPECT_TRUE(log_->contains("Hotkey registration error"));
    ASSERT_EQ(tray_->menu()->defaultAction(), item(TellwiseTray::TOGGLE_ITEM));
}

struct StateCase {
    std::string name;
    DictationState state;
    std::string tooltip;
};
TELLWISE_PRINT_ROW_BY_NAME(StateCase)

class TrayState : public TrayOnService, public ::testing::WithParamInterface<StateCase> {};

TEST_P(TrayState, AReportFromAServiceThreadRecoloursTheIcon) {
    // The thread is joined before any event is processed, so reporting a state must not wait for
    // the interface thread.
    std::thread([&] { service_->fire_state({GetParam().state, {}, 0.0, {}}); }).join();
    ASSERT_TRUE(pump_until([&] { return tooltip().toStdString() == GetParam().tooltip; })) << tooltip().toStdString();
    // Read without a further wait: once the new tooltip shows, the icon must have its new colour
    // too.
    EXPECT_EQ(icon_colour().toStdString(), tray_colour(GetParam().state));
}

INSTANTIATE_TEST_SUITE_P(States, TrayState,
                         ::testing::Values(StateCase{"idle", DictationState::IDLE, "Tellwise - IDLE"},
                                           StateCase{"listening", DictationState::LISTENING, "Tellwise - LISTENING"},
                                           StateCase{"processing", DictationState::PROCESSING, "Tellwise - PROCESSING"},
                                           StateCase{"error", DictationState::ERROR, "Tellwise - ERROR"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TrayOnService, TheToggleItemAndTheIconRunTogglesOnTheCommandThread) {
    item(TellwiseTray::TOGGLE_ITEM)->trigger();
    ASSERT_TRUE(pump_until([&] { return tooltip() == "Tellwise - LISTENING"; }));
    // Emits the signal that a click on the icon would send, as the offscreen platform has no tray
    // to click.
    emit tray_->icon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(pump_until([&] { return tooltip() == "Tellwise - IDLE"; }));
    // The second click of a double click belongs to the first.
    emit tray_->icon()->activated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::processEvents();
    const auto calls = service_->calls();
    // Two toggles, one from the menu and one from the single click; the double click added none.
    ASSERT_EQ(service_->call_names(), (std::vector<std::string>{"toggle_keeping_speech", "toggle_keeping_speech"}));
    // A toggle may be slow, so it must not run on the thread that draws the interface.
    for (const auto& call : calls) EXPECT_NE(call.thread, std::this_thread::get_id());
}

TEST_F(TrayOnService, AStartThatFailsShowsTheErrorIcon) {
    // Set before the trigger, because the command runs on another thread and could start at once.
    service_->fail_starts("Speech model 'small' is missing");
    item(TellwiseTray::TOGGLE_ITEM)->trigger();
    ASSERT_TRUE(pump_until([&] { return tooltip() == "Tellwise - ERROR"; }));
    EXPECT_EQ(icon_colour(), "#ef4444");
    EXPECT_FALSE(service_->is_active());
}

TEST_F(TrayOnService, QuitStopsTheServiceBeforeTheIconGoes) {
    item(TellwiseTray::TOGGLE_ITEM)->trigger();
    ASSERT_TRUE(pump_until([&] { return tooltip() == "Tellwise - LISTENING"; }));
    // A slow command still running: the quit waits for it, the icon stays.
    service_->hold_starts();
    tray_->bridge()->start();
    // No events are needed here: the held start is reached on the command thread, and waiting for
    // it makes sure that the quit comes second.
    ASSERT_TRUE(wait_until([&] { return service_->start_held(); }));
    // The trigger has to return while the start is still held, since the release further down
    // happens on this same thread. A quit that blocked here would never end.
    item(TellwiseTray::QUIT_ITEM)->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tray_->icon()->isVisible()) << "the icon went before the engine stopped";

    service_->release_starts();
    ASSERT_TRUE(pump_until([&] { return !tray_->icon()->isVisible(); }));
    EXPECT_FALSE(service_->is_active());
    // The last call being "stop" shows that the quit ran after the held start and that nothing
    // followed it.
    EXPECT_EQ(service_->call_names().back(), "stop");
    EXPECT_TRUE(log_->contains("Quitting from the tray menu"));
}

}  // namespace
}  // namespace tellwise::test
