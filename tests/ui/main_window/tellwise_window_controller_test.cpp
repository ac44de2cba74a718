// The default window driven by the real controller on the scripted service:
// what the card shows follows the controller, the orb toggles it, and a
// finished dictation lands in the history sidebar as plain text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <thread>

#include "../bridge/fake_dictation_service.h"
#include "config/tellwise_settings.h"
#include "history/history_text.h"
#include "main_window_test_support.h"
#include "ui/bridge/engine_bridge.h"
#include "ui/components/history_item.h"
#include "ui/components/mic_orb.h"
#include "ui/main_window/dictation_card.h"
#include "ui/main_window/dictation_controller.h"

namespace tellwise {
namespace {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& predicate) {
    return test::wait_until([&] {
        QCoreApplication::processEvents();
        return predicate();
    });
}

// What the app's sink does with the history: a new entry per dictation.
class HistorySink : public DictationSink {
public:
    explicit HistorySink(history::HistoryStore& store) : store_(store) {}
    void save(const FinishedDictation& d) override { store_.add(d.text, d.duration_seconds, d.words); }

private:
    history::HistoryStore& store_;
};

class WindowWithController : public ::testing::Test, public test::WindowFixture {
protected:
    void SetUp() override {
        DictationController::set_clock([this] { return now_; });
        DictationController::reset_toggle_debounce();
        bridge_ = std::make_unique<EngineBridge>(service_);
        controller_ = std::make_unique<DictationController>(*bridge_, service_, settings_, sink_);
        make_window().attach(*controller_);
        controller_->prepare_engine();
        ASSERT_TRUE(pump_until([&] { return controller_->engine_ready(); }));
    }
    void TearDown() override {
        window().reset();
        controller_.reset();
        bridge_.reset();
        DictationController::set_clock({});
        DictationController::reset_toggle_debounce();
    }
    void click_orb() {
        now_ += 1s;
        QTest::mouseClick(window()->card()->orb(), Qt::LeftButton, {}, window()->card()->orb()->rect().center());
    }

    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(100h);
    test::FakeDictationService service_;
    TellwiseSettings settings_;
    HistorySink sink_{store()};
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<DictationController> controller_;
};

TEST_F(WindowWithController, TheOrbStartsAndStopsAndTheCardFollows) {
    TellwiseWindow& w = *window();
    EXPECT_EQ(w.card()->status_label()->text(), QString::fromStdString(t("main.tap_to_speak")));
    EXPECT_EQ(w.card()->model_pill()->text(), QStringLiteral("base"));
    click_orb();
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::LISTENING; }));
    // The card shows LISTENING at once; the service starts on the bridge's
    // command thread, which a loaded machine runs later.
    ASSERT_TRUE(pump_until([&] { return service_.is_active(); }));
    EXPECT_EQ(w.card()->orb()->state(), OrbState::RECORDING);
    EXPECT_EQ(w.card()->status_label()->text(), QString::fromStdString(t("status.listening")));
    EXPECT_TRUE(w.is_protected_state());

    click_orb();
    // The click itself moves the window on: the scripted service's stop
    // reports IDLE at once, so waiting for PROCESSING could miss it.
    EXPECT_EQ(controller_->state(), AppState::PROCESSING);
    EXPECT_EQ(w.card()->orb()->state(), OrbState::PROCESSING);
    EXPECT_FALSE(w.card()->progress_label()->isHidden());
}

TEST_F(WindowWithController, AFinishedDictationShowsAsPlainTextAndJoinsTheHistory) {
    TellwiseWindow& w = *window();
    w.set_history_open(true);
    click_orb();
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::LISTENING; }));
    click_orb();
    ASSERT_EQ(controller_->state(), AppState::PROCESSING);
    // The scripted stop reports an empty IDLE at once; then the engine's
    // own sequence for a transcribed recording arrives, always after it.
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::IDLE; }));
    const std::string hostile = "<img src=x onerror=alert(1)><b>hello</b> world";
    std::thread([&] {
        service_.fire_state({DictationState::PROCESSING, {}, 0.0, {}});
        service_.fire_state({DictationState::IDLE, hostile, 0.9, {}});
        service_.fire_text(hostile);
    }).join();
    ASSERT_TRUE(pump_until([&] { return w.history_sidebar()->items().size() == 1; }));
    EXPECT_EQ(w.card()->transcript()->toPlainText().toStdString(), hostile);
    EXPECT_FALSE(w.card()->transcript()->document()->toHtml().contains(QStringLiteral("<img")));
    EXPECT_EQ(w.history_sidebar()->items()[0]->get_data().text().toStdString(), hostile);
    EXPECT_EQ(w.card()->orb()->state(), OrbState::IDLE);
}

TEST_F(WindowWithController, AHistoryClickWhileRecordingIsRefused) {
    store().add("an older note", 1, 3);
    TellwiseWindow& w = *window();
    w.history_sidebar()->refresh();
    w.set_history_open(true);
    click_orb();
    ASSERT_TRUE(pump_until([&] { return controller_->state() == AppState::LISTENING; }));
    HistoryItem* card = w.history_sidebar()->items().at(0);
    emit card->clicked(card->get_data());
    EXPECT_NE(w.card()->transcript()->toPlainText(), QStringLiteral("an older note"));
    EXPECT_TRUE(w.history_open());
    EXPECT_FALSE(card->is_active());
}

}  // namespace
}  // namespace tellwise
