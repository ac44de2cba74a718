// The Qt face of the download job: signals arrive queued on the receiver's
// thread, in order, and the result exactly once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "loopback_hub.h"
#include "ui/bridge/model_download_thread.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Same lifetime rule as QCoreApplication sets for any program: argc and argv must stay valid as
// long as the instance does, hence the statics.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tellwise_ui_bridge_download_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Results are kept in lists rather than single values, so that a second `finished` signal would
// show up as a size of 2.
struct Received {
    std::vector<std::pair<int, QString>> progress;
    std::vector<std::pair<bool, QString>> finished;
    bool all_on_main_thread = true;
    bool thread_finished = false;
};

Received run_thread(const QString& model) {
    // The application must exist before the event loop and the timer below are used.
    app();
    Received got;
    QObject receiver;
    ModelDownloadThread thread(model);
    QEventLoop loop;
    // Once one slot has run on another thread the flag stays false.
    auto on_main = [&] { got.all_on_main_thread &= QThread::currentThread() == app().thread(); };
    QObject::connect(&thread, &ModelDownloadThread::progress, &receiver, [&](int percent, const QString& message) {
        on_main();
        got.progress.emplace_back(percent, message);
    });
    // This signal carries the result. It is separate from QThread::finished below, which says that
    // the thread itself has ended.
    QObject::connect(&thread, &ModelDownloadThread::finished, &receiver, [&](bool success, const QString& message) {
        on_main();
        got.finished.emplace_back(success, message);
    });
    QObject::connect(&thread, &QThread::finished, &receiver, [&] {
        got.thread_finished = true;
        // The loop ends with the thread and not with the result, so signals sent after the result
        // are still collected.
        loop.quit();
    });
    // Ends the loop after 60 seconds if the thread has not finished by then.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // A QThread must not be destroyed while it runs, and its finished signal comes slightly before
    // its real end.
    thread.wait();
    QCoreApplication::processEvents();  // anything still queued
    return got;
}

class ModelDownloadThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("TELLWISE_INTERNAL", (tmp_ / "internal").string());
        // Proxy settings of the machine could send the requests somewhere other than the loopback
        // server.
        clear_proxy_variables(env_);
    }
    TempDir tmp_;
    // Built from tmp_, so it must stay declared after it.
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
};

TEST_F(ModelDownloadThreadTest, DownloadReportsEveryStepOnTheReceiversThread) {
    TELLWISE_REQUIRE_TINY_MODEL();
    LoopbackHub hub;
    // The small test model is served under the repository name of the medium one, so asking for
    // "medium" moves little data.
    hub.add_repository("Systran/faster-whisper-medium", tiny_test_model_dir());
    env_.set("HF_ENDPOINT", hub.endpoint());

    const Received got = run_thread("medium");
    std::vector<int> percents;
    for (const auto& [p, m] : got.progress) percents.push_back(p);
    // The exact list also rules out repeated or missing steps.
    EXPECT_EQ(percents, (std::vector<int>{10, 20, 40, 90, 100}));
    ASSERT_EQ(got.finished.size(), 1u);
    EXPECT_TRUE(got.finished[0].first);
    EXPECT_EQ(got.finished[0].second, "Model 'medium' ready!");
    EXPECT_TRUE(got.all_on_main_thread);
    EXPECT_TRUE(got.thread_finished);
}

TEST_F(ModelDownloadThreadTest, OfflineEndsWithTheTwoLineMessage) {
    env_.set("HF_ENDPOINT", unreachable_endpoint());
    const Received got = run_thread("small");
    // Checked before indexing; the second report sets the percentage to 0 along with the reason.
    ASSERT_EQ(got.progress.size(), 2u);
    EXPECT_EQ(got.progress[1], std::make_pair(0, QString("No internet connection")));
    ASSERT_EQ(got.finished.size(), 1u);
    EXPECT_FALSE(got.finished[0].first);
    EXPECT_EQ(
        got.finished[0].second,
        "No internet connection. Cannot download model.\nOnly bundled models (tiny, base) are available offline.");
}

}  // namespace
}  // namespace tellwise::test
