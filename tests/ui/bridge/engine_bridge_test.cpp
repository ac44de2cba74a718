// The bridge between a window and the engine, against a scripted service:
// where commands run, how reports reach the window's thread, and that the
// bridge can go while the service is still talking.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "engine/command_thread.h"
#include "fake_dictation_service.h"
#include "support/test_support.h"
#include "ui/bridge/engine_bridge.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// The instance is a function-local static, so one application serves the whole test process, and
// the thread that calls this first becomes Qt's main thread. QCoreApplication keeps a reference to
// argc and uses argv for its whole life, which is why those are static too.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tellwise_ui_bridge_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the Qt loop of this thread until `predicate` holds.
bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = 30s) {
    // Events are processed before each check, so a report already queued counts in the same turn.
    // A plain wait would block this thread, and queued signals would not be delivered.
    return wait_until(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        deadline, 5ms);
}

// What the window's side of the bridge received, with the thread each
// signal arrived on.
struct Received {
    std::vector<std::string> reports;  // "state:listening", "text:...", "status:...", "failed:...", "closed"
    // Filled in step with `reports`: entry i is the thread on which report i arrived.
    std::vector<std::thread::id> threads;

    // The bridge is the context object of each connection, so the slots run on the bridge's thread
    // and the connections end with it. The slots hold `this`, so a connected Received must stay
    // where it is in memory.
    void connect(EngineBridge& bridge) {
        const auto note = [this](std::string report) {
            reports.push_back(std::move(report));
            threads.push_back(std::this_thread::get_id());
        };
        QObject::connect(&bridge, &EngineBridge::state_changed, &bridge, [note](const DictationEvent& event) {
            // An error is appended after a second colon; a plain change to listening gives just
            // "state:listening".
            note(std::string("state:") + dictation_state_value(event.state) +
                 (event.error.empty() ? "" : ":" + event.error));
        });
        QObject::connect(&bridge, &EngineBridge::transcription, &bridge,
                         [note](const QString& text) { note("text:" + text.toStdString()); });
        QObject::connect(&bridge, &EngineBridge::status, &bridge,
                         [note](const QString& text) { note("status:" + text.toStdString()); });
        QObject::connect(&bridge, &EngineBridge::command_failed, &bridge,
                         [note](const QString& text) { note("failed:" + text.toStdString()); });
        QObject::connect(&bridge, &EngineBridge::closed, &bridge, [note] { note("closed"); });
    }
};

class EngineBridgeTest : public ::testing::Test {
protected:
    // The application has to exist before a test processes events; calls after the first just
    // return the same instance.
    void SetUp() override { app(); }
    // As a fixture member it outlives the bridges, which are locals of the test bodies and hold on
    // to it.
    FakeDictationService service_;
};

TEST_F(EngineBridgeTest, CommandsRunInOrderOnOneCommandThreadNotTheUiThread) {
    EngineBridge bridge(service_);
    ASSERT_TRUE(bridge.toggle());
    // Waiting after each command means at most one is outstanding, so the limit on waiting
    // commands plays no part here.
    ASSERT_TRUE(service_.wait_for_calls(1));
    ASSERT_TRUE(bridge.stop());
    ASSERT_TRUE(service_.wait_for_calls(2));
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(service_.wait_for_calls(3));

    const auto calls = service_.calls();
    // The bridge's toggle() has to reach the service as toggle_keeping_speech(), not as plain
    // toggle(); the recorded name tells them apart.
    EXPECT_EQ(service_.call_names(), (std::vector<std::string>{"toggle_keeping_speech", "stop", "start"}));
    for (const auto& call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id()) << call.name << " ran on the UI thread";
        EXPECT_EQ(call.thread, calls.front().thread) << call.name << " ran on another command thread";
    }
}

TEST_F(EngineBridgeTest, ReportsFromForeignThreadsArriveQueuedOnTheUiThreadInOrder) {
    EngineBridge bridge(service_);
    Received got;
    got.connect(bridge);

    std::vector<std::string> sent;
    std::thread reporter([&] {
        // 50 rounds of three reports make 150. Even rounds send LISTENING and odd ones PROCESSING,
        // so a swapped or lost report shows in the comparison.
        for (int i = 0; i < 50; ++i) {
            service_.fire_status("step " + std::to_string(i));
            service_.fire_state({i % 2 ? DictationState::PROCESSING : DictationState::LISTENING, {}, 0.0, {}});
            service_.fire_text("text " + std::to_string(i));
        }
    });
    // After the join all 150 reports have been fired, yet this thread has not processed events. An
    // empty list now proves that they were queued rather than delivered on the reporter's thread.
    reporter.join();
    EXPECT_TRUE(got.reports.empty()) << "a report reached the window without its event loop";
    for (int i = 0; i < 50; ++i) {
        sent.push_back("status:step " + std::to_string(i));
        sent.push_back(std::string("state:") + (i % 2 ? "processing" : "listening"));
        sent.push_back("text:text " + std::to_string(i));
    }
    ASSERT_TRUE(pump_until([&] { return got.reports.size() >= sent.size(); }));
    EXPECT_EQ(got.reports, sent);
    for (const auto& thread : got.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(EngineBridgeTest, AFailedStartIsReportedAndTheNextCommandStillRuns) {
    EngineBridge bridge(service_);
    Received got;
    got.connect(bridge);
    // The fake throws before it turns active, so a failed start leaves is_active() false and fires
    // no state change.
    service_.fail_starts("Speech model 'small' is missing");
    ASSERT_TRUE(bridge.toggle());
    ASSERT_TRUE(pump_until([&] { return !got.reports.empty(); }));
    EXPECT_EQ(got.reports, (std::vector<std::string>{"failed:Speech model 'small' is missing"}));
    EXPECT_FALSE(bridge.is_active());

    // Clears the failure. The service is still inactive, so the second toggle is a start again and
    // not a stop.
    service_.fail_starts(std::nullopt);
    ASSERT_TRUE(bridge.toggle());
    ASSERT_TRUE(pump_until([&] { return got.reports.size() >= 2; }));
    EXPECT_EQ(got.reports.back(), "state:listening");
    EXPECT_TRUE(bridge.is_active());
}

TEST_F(EngineBridgeTest, CommandsWaitingBehindASlowStartAreBounded) {
    EngineBridge bridge(service_);
    service_.hold_starts();
    ASSERT_TRUE(bridge.start());
    // The start must have left the queue and be running before the stops are posted; otherwise it
    // could take one of the waiting places and the count would vary.
    ASSERT_TRUE(wait_until([&] { return service_.start_held(); }));
    int queued = 0;
    // Adds up the accepted stops. Ten tries have to reach the limit, so the test needs MAX_PENDING
    // to be at most 10.
    for (int i = 0; i < 10; ++i) queued += bridge.stop() ? 1 : 0;
    EXPECT_EQ(queued, static_cast<int>(CommandThread::MAX_PENDING));
    EXPECT_FALSE(bridge.idle());

    service_.release_starts();
    // The extra one is the held start, which was recorded before it began to wait.
    ASSERT_TRUE(service_.wait_for_calls(1 + CommandThread::MAX_PENDING));
    // wait_for_calls() proves a lower bound only. Once the bridge is idle no command is left to
    // run, so the exact count below is final.
    ASSERT_TRUE(wait_until([&] { return bridge.idle(); }));
    EXPECT_EQ(service_.calls().size(), 1 + CommandThread::MAX_PENDING);
}

TEST_F(EngineBridgeTest, CloseStopsAnActiveServiceThenSaysSoAndRefusesLaterCommands) {
    EngineBridge bridge(service_);
    Received got;
    got.connect(bridge);
    ASSERT_TRUE(bridge.start());
    // start() returns before the service has started, because the command runs on another thread.
    // Closing too early would test a waiting command instead of an active service.
    ASSERT_TRUE(pump_until([&] { return bridge.is_active(); }));

    bridge.close();
    ASSERT_TRUE(pump_until([&] { return !got.reports.empty() && got.reports.back() == "closed"; }));
    // The test asked for a start only; the stop comes from close().
    EXPECT_EQ(service_.call_names(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(bridge.is_active());
    EXPECT_FALSE(bridge.toggle());
    EXPECT_FALSE(bridge.start());
}

TEST_F(EngineBridgeTest, CloseDropsWaitingCommandsAndLeavesAnIdleServiceAlone) {
    EngineBridge bridge(service_);
    Received got;
    got.connect(bridge);
    service_.hold_starts();
    // The fake reads the failure after the hold ends, so this start first blocks and then throws.
    service_.fail_starts("no microphone");
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(wait_until([&] { return service_.start_held(); }));
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(bridge.start());
    // Closing comes before the release. The other way round, the two waiting starts could run and
    // be recorded before close() drops them.
    bridge.close();
    service_.release_starts();
    ASSERT_TRUE(pump_until([&] { return !got.reports.empty() && got.reports.back() == "closed"; }));
    // The held start failed; nothing was active, so nothing was stopped.
    EXPECT_EQ(service_.call_names(), (std::vector<std::string>{"start"}));
}

TEST_F(EngineBridgeTest, DestroyingTheBridgeAfterCloseStillStopsTheService) {
    auto bridge = std::make_unique<EngineBridge>(service_);
    service_.hold_starts();
    ASSERT_TRUE(bridge->start());
    ASSERT_TRUE(wait_until([&] { return service_.start_held(); }));
    bridge->close();
    // The destructor waits for the held start; release it from elsewhere
    // once the destruction is under way.
    std::atomic<bool> destroying{false};
    // reset() below blocks this thread, so the release has to come from another one.
    std::thread releaser([&] {
        wait_until([&] { return destroying.load(); });
        service_.release_starts();
    });
    // Set just before reset(), since nothing after it runs until the held start is let go.
    destroying = true;
    bridge.reset();
    releaser.join();
    EXPECT_FALSE(service_.is_active());
    // The released start succeeds and makes the service active, so the destruction has to stop it
    // even though close() was called while the start was still held.
    EXPECT_EQ(service_.call_names().back(), "stop");
    EXPECT_FALSE(service_.has_callbacks());
}

TEST_F(EngineBridgeTest, DestroyingTheBridgeWhileTheServiceReportsIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    std::vector<std::thread> reporters;
    // Three threads fire without a pause, so each bridge below is built and destroyed in the
    // middle of reports.
    for (int t = 0; t < 3; ++t)
        reporters.emplace_back([&] {
            while (!stop) {
                service_.fire_state({DictationState::PROCESSING, {}, 0.0, {}});
                service_.fire_text("words");
                service_.fire_status("loading");
                // Counted after the three reports, so it stands for finished rounds.
                ++fired;
            }
        });
    // A plain int is enough: the slot is run by this thread's event processing, not by the
    // reporters.
    int delivered = 0;
    for (int round = 0; round < 50; ++round) {
        auto bridge = std::make_unique<EngineBridge>(service_);
        QObject::connect(bridge.get(), &EngineBridge::transcription, bridge.get(),
                         [&](const QString&) { ++delivered; });
        const int before = fired;
        // Four more finished rounds from three threads mean that one thread finished two, and its
        // second began after the bridge was connected. At least one whole round has thus met this
        // bridge.
        wait_until([&] { return fired > before + 3; }, 10s, 1ms);
        // Odd rounds deliver what is queued before the bridge goes; even rounds destroy it with
        // the events still waiting.
        if (round % 2) QCoreApplication::processEvents();
        bridge.reset();  // events still queued for it go with it
        // An event that outlived its bridge would be delivered here, to a destroyed object.
        QCoreApplication::processEvents();
    }
    stop = true;
    for (auto& reporter : reporters) reporter.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(service_.has_callbacks());
    // Guards against a run that passes because no report got through at all.
    EXPECT_GT(delivered, 0);
}

// A UI thread that runs another loop (the Tk window): it is woken for every
// report and delivers them by sending Qt's posted events itself.
TEST_F(EngineBridgeTest, AForeignLoopIsWokenAndDeliversTheReportsOnItsOwnThread) {
    // Guards `wakes` and `done`. The reports, threads and ui_id are written by the UI thread and
    // read after it has been joined, so they need no lock.
    std::mutex mutex;
    std::condition_variable changed;
    int wakes = 0;
    bool done = false;
    std::vector<std::string> reports;
    std::vector<std::thread::id> threads;
    std::thread::id ui_id;
    std::atomic<bool> ready{false};
    std::thread ui([&] {
        ui_id = std::this_thread::get_id();
        // The bridge is built inside this thread, so it belongs to it and its queued signals are
        // delivered here. The second argument is the wake callback, which just counts and
        // notifies.
        EngineBridge bridge(service_, [&] {
            {
                std::lock_guard lock(mutex);
                ++wakes;
            }
            changed.notify_all();
        });
        QObject::connect(&bridge, &EngineBridge::transcription, &bridge, [&](const QString& text) {
            reports.push_back(text.toStdString());
            threads.push_back(std::this_thread::get_id());
        });
        // Set after the connection, so no text can be fired before there is a slot for it.
        ready = true;
        std::unique_lock lock(mutex);
        int handled = 0;
        // `done` alone does not end the loop: wakes counted before it still have to be handled, or
        // the last texts would be lost.
        while (!done || handled < wakes) {
            changed.wait(lock, [&] { return done || handled < wakes; });
            if (handled < wakes) {
                ++handled;
                // Unlocked while delivering, so that a wake from another thread can take the mutex
                // in the meantime.
                lock.unlock();
                // Delivers whatever is posted for this thread. One call may deliver several texts,
                // and later turns then find nothing; `handled` still rises by one per wake.
                QCoreApplication::sendPostedEvents();
                lock.lock();
            }
        }
    });
    ASSERT_TRUE(wait_until([&] { return ready.load(); }));
    service_.fire_text("one");
    service_.fire_text("two");
    service_.fire_text("three");
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    ui.join();
    // One wake per text, even when the texts come close together.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(reports, (std::vector<std::string>{"one", "two", "three"}));
    for (const auto& thread : threads) EXPECT_EQ(thread, ui_id);
}

}  // namespace
}  // namespace tellwise::test
