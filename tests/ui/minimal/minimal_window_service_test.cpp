// The minimal window on a scripted service, on a private X server: what it
// shows for the service's reports, where its commands run, the level meter.
#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"
#include "ui/bridge/fake_dictation_service.h"
#include "ui/minimal/minimal_window_look.h"
#include "window_thread.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// An upper limit, not a delay: the waits poll and return as soon as the expected value is there,
// so a passing test does not pay for it.
constexpr auto TIMEOUT = 60s;

// The window gets a factory in place of a real engine, and the fixture keeps a plain pointer to
// the fake that the factory hands over. Tests drive the fake through it and read the widgets back
// by polling.
class MinimalWindowOnService : public ::testing::Test {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        ASSERT_TRUE(running_.open(TIMEOUT)) << "the window did not come up";
    }
    // The first toggle makes the service.
    FakeDictationService& toggle_on() {
        // The request only asks for a toggle, so the test has to wait for the service to exist and
        // then for the window to show that it listens. The returned reference does not own the
        // service.
        window_.request_toggle();
        EXPECT_TRUE(wait_until([&] { return service_ != nullptr; }, TIMEOUT));
        EXPECT_EQ(status("Listening... Speak now!"), "Listening... Speak now!");
        return *service_;
    }
    // Gives the last text read, even when the time ran out, so a failed comparison prints what the
    // window really showed.
    std::string status(const std::string& expected) {
        return wait_for_value([this] { return window_.status_text(); }, expected, TIMEOUT);
    }
    std::string meter(const std::string& expected) {
        return wait_for_value([this] { return window_.level_meter(); }, expected, TIMEOUT);
    }

    ScopedLogCapture log_;
    // Atomic because the test thread polls it while the window's toggle sets it. It is declared
    // before `window_`, whose factory writes to it.
    std::atomic<FakeDictationService*> service_{nullptr};
    MinimalWindow window_{[this] {
        auto service = std::make_unique<FakeDictationService>();
        service_ = service.get();
        return service;
    }};
    // Declared last so that it is destroyed first: its destructor closes the window and waits for
    // run() to return while `window_` and `service_` still exist.
    RunningWindow running_{window_};
};

struct MeterCase {
    std::string name;
    double level;
    std::string shown;  // "<width> <colour>"
};
TELLWISE_PRINT_ROW_BY_NAME(MeterCase)

class MinimalWindowMeter : public MinimalWindowOnService, public ::testing::WithParamInterface<MeterCase> {};

TEST_P(MinimalWindowMeter, ShowsTheNewestLevel) {
    FakeDictationService& service = toggle_on();
    const std::string loud = std::string("320 ") + MinimalColors::SUCCESS;
    // Starts from a full bar, so that the silent row has something to clear. An empty meter is
    // also what the window shows before the first block, and would match at once otherwise.
    service.set_level(0.3);
    ASSERT_EQ(meter(loud), loud);
    // A newer block replaces what the meter showed, whatever it is.
    service.set_level(GetParam().level);
    EXPECT_EQ(meter(GetParam().shown), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Levels, MinimalWindowMeter,
                         ::testing::Values(MeterCase{"quiet_accent", 0.005, std::string("16 ") + MinimalColors::ACCENT},
                                           MeterCase{"speech_success", 0.05,
                                                     std::string("160 ") + MinimalColors::SUCCESS},
                                           MeterCase{"loud_is_cut", 0.2, std::string("320 ") + MinimalColors::SUCCESS},
                                           MeterCase{"silence_draws_nothing", 0.0, ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MinimalWindowOnService, TheMeterFollowsTheLevelAsItChanges) {
    FakeDictationService& service = toggle_on();
    EXPECT_EQ(window_.level_meter(), "") << "nothing before the first block";
    service.set_level(0.05);
    EXPECT_EQ(meter(std::string("160 ") + MinimalColors::SUCCESS), std::string("160 ") + MinimalColors::SUCCESS);
    service.set_level(0.005);
    EXPECT_EQ(meter(std::string("16 ") + MinimalColors::ACCENT), std::string("16 ") + MinimalColors::ACCENT);
}

TEST_F(MinimalWindowOnService, TogglesRunOnTheCommandThreadNeverTheWindowThread) {
    FakeDictationService& service = toggle_on();
    window_.request_toggle();
    // Seeing the ready text means the second toggle has been carried out, so both calls are
    // recorded before they are read.
    ASSERT_EQ(status(READY_TEXT), READY_TEXT);
    const auto calls = service.calls();
    ASSERT_EQ(service.call_names(), (std::vector<std::string>{"toggle_keeping_speech", "toggle_keeping_speech"}));
    for (const auto& call : calls) {
        EXPECT_NE(call.thread, window_thread().id());
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
}

TEST_F(MinimalWindowOnService, ReportsFromTheServiceThreadsReachTheWidgets) {
    FakeDictationService& service = toggle_on();
    // Joining means the report has been fired, not that the widget has changed, which is why the
    // text is still polled for.
    std::thread([&] { service.fire_state({DictationState::PROCESSING, {}, 0.0, {}}); }).join();
    EXPECT_EQ(status("Processing..."), "Processing...");
    // Dictated text is shown as it was said, never read as a script.
    const std::string said = "[exit] {destroy .} $tw(bg) \"quoted\"";
    std::thread([&] {
        service.fire_text(said);
        service.fire_status("Downloading the speech model: 40%");
    }).join();
    // The whole history is compared, so the text must appear once, unchanged, between the marker
    // and the line end. Brackets, braces, the dollar sign and quotes all mean something to Tcl and
    // would be altered if evaluated.
    const std::string line = "\xE2\x96\xBA " + said + "\n";
    EXPECT_EQ(wait_for_value([this] { return window_.history_text(); }, line, TIMEOUT), line);
    EXPECT_EQ(status("Downloading the speech model: 40%"), "Downloading the speech model: 40%");
    std::thread([&] { service.fire_state({DictationState::ERROR, {}, 0.0, "Microphone disconnected"}); }).join();
    EXPECT_EQ(status("Error: Microphone disconnected"), "Error: Microphone disconnected");
}

TEST_F(MinimalWindowOnService, AStartThatFailsIsShownAndTheNextToggleStarts) {
    FakeDictationService& service = toggle_on();
    // Back to idle first: a toggle while listening would stop the service, and the failing start
    // would not be reached.
    window_.request_toggle();
    ASSERT_EQ(status(READY_TEXT), READY_TEXT);

    service.fail_starts("Speech model 'small' is missing");
    window_.request_toggle();
    EXPECT_EQ(status("Error: Speech model 'small' is missing"), "Error: Speech model 'small' is missing");
    // Clears the failure. The failed start must have left the service inactive, or this next
    // toggle would stop it and "Listening" would not appear.
    service.fail_starts(std::nullopt);
    window_.request_toggle();
    EXPECT_EQ(status("Listening... Speak now!"), "Listening... Speak now!");
}

TEST_F(MinimalWindowOnService, ClosingWhileAStartLoadsStopsOnceTheStartIsDone) {
    FakeDictationService& service = toggle_on();
    window_.request_toggle();
    ASSERT_EQ(status(READY_TEXT), READY_TEXT);

    // Set before the toggle so that the start is caught. Waiting for start_held() then makes sure
    // the close request arrives in the middle of a start, not before it.
    service.hold_starts();
    window_.request_toggle();
    ASSERT_TRUE(wait_until([&] { return service.start_held(); }, TIMEOUT));
    window_.request_close();
    // The window goes at once; the start it cannot cancel is stopped after.
    EXPECT_TRUE(wait_until([&] { return !window_.history_text(1s); }, TIMEOUT)) << "the window stayed";
    // The start has to be let go before the wait below, which has no time limit of its own.
    service.release_starts();
    running_.wait_until_closed();
    EXPECT_EQ(running_.code(), 0);
    // run() has returned, but the window object lives on in the fixture, so the service can still
    // be asked. The stop must come last in its calls: a stop before the held start finished would
    // leave it active.
    EXPECT_FALSE(service.is_active());
    EXPECT_EQ(service.call_names().back(), "stop");
    EXPECT_FALSE(service.has_callbacks()) << "the window's bridge left its callbacks behind";
}

}  // namespace
}  // namespace tellwise::test
