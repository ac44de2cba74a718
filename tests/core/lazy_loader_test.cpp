/*
 * Exercises a process-wide registry in which a factory is registered under a name, the first load
 * runs it, and later loads return the same handle until clear_cache. Clearing drops the handles
 * but keeps the factories, so a cleared component can be loaded again without registering it anew.
 * Counters inside the factories show how often each one ran, and captured log lines show which
 * loads were announced.
 */
#include "core/lazy_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "log_capture.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

// generation holds the counter value of the factory run that made the object, so a test can tell a
// cached handle from a new one.
struct TestComponent {
    int generation;
};

// The cache outlives a single test, so it is emptied on both sides: no test starts with handles
// from another or leaves its own behind.
class LazyLoader : public ::testing::Test {
protected:
    void SetUp() override { clear_cache(); }
    void TearDown() override { clear_cache(); }
};

TEST_F(LazyLoader, ConcurrentFirstCallsInitialiseOnce) {
    std::atomic<int> inits{0};
    register_lazy_component("tests.once", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // widen the race
        return std::make_shared<TestComponent>(TestComponent{++inits});
    });
    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes only its own element and the vector needs no lock.
    // The elements are read after the joins.
    std::vector<std::shared_ptr<TestComponent>> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = load_lazy_component<TestComponent>("tests.once"); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(inits.load(), 1);
    for (auto& g : got) EXPECT_EQ(g.get(), got[0].get());
    EXPECT_TRUE(is_loaded("tests.once"));
}

TEST_F(LazyLoader, AFailureIsNotCachedAndTheNextCallRetries) {
    int attempts = 0;
    register_lazy_component("tests.flaky", [&]() -> std::shared_ptr<void> {
        // The first call throws and the second succeeds with attempts at 2, which is the
        // generation expected below. A cached failure would throw again instead.
        if (++attempts == 1) throw std::runtime_error("device busy");
        return std::make_shared<TestComponent>(TestComponent{attempts});
    });
    EXPECT_THROW(load_lazy_component("tests.flaky"), std::runtime_error);
    EXPECT_FALSE(is_loaded("tests.flaky"));
    EXPECT_EQ(load_lazy_component<TestComponent>("tests.flaky")->generation, 2);
    EXPECT_TRUE(is_loaded("tests.flaky"));
}

TEST_F(LazyLoader, ClearCacheForgetsHandlesAndTheNextCallInitialisesAgain) {
    int inits = 0;
    register_lazy_component("tests.cleared", [&] { return std::make_shared<TestComponent>(TestComponent{++inits}); });
    auto first = load_lazy_component<TestComponent>("tests.cleared");
    clear_cache();
    EXPECT_FALSE(is_loaded("tests.cleared"));
    EXPECT_EQ(load_lazy_component<TestComponent>("tests.cleared")->generation, 2);
    // The shared_ptr held here keeps the first object alive after the cache has dropped its own
    // reference.
    EXPECT_EQ(first->generation, 1);  // earlier users keep what they hold
}

TEST_F(LazyLoader, PreloadThenFirstUseDoesNotInitialiseTwiceAndLogsOnlyOutsidePreload) {
    ScopedLogCapture capture;
    int audio_inits = 0, whisper_inits = 0;
    register_lazy_component(AUDIO_COMPONENT, [&] { return std::make_shared<TestComponent>(TestComponent{++audio_inits}); });
    register_lazy_component(WHISPER_COMPONENT, [&] { return std::make_shared<TestComponent>(TestComponent{++whisper_inits}); });
    preload_audio();
    load_lazy_component(AUDIO_COMPONENT);  // the first microphone start
    EXPECT_EQ(audio_inits, 1);
    // Silent for two reasons: loading during preload is not announced, and the later load finds
    // the handle already cached.
    EXPECT_FALSE(capture->contains("Lazy loading audio..."));

    load_lazy_component(WHISPER_COMPONENT);  // not preloaded: logged
    EXPECT_TRUE(capture->contains("DEBUG    | tellwise.lazy_loader      | Lazy loading whisper..."));

    // Without this, both handles would still be cached and preload_all would have nothing to
    // initialise; with it, each counter goes from 1 to 2.
    clear_cache();
    preload_all();
    EXPECT_EQ(audio_inits, 2);
    EXPECT_EQ(whisper_inits, 2);
    EXPECT_TRUE(capture->contains("Preloading heavy modules..."));
    bool timed = false;
    for (const auto& l : capture->lines())
        if (std::regex_search(l, std::regex(R"(Preload complete in \d+\.\d\ds$)"))) timed = true;
    EXPECT_TRUE(timed);
}

TEST_F(LazyLoader, PreloadFlagIsClearedEvenWhenPreloadFails) {
    ScopedLogCapture capture;
    register_lazy_component(AUDIO_COMPONENT, []() -> std::shared_ptr<void> { throw std::runtime_error("no sound"); });
    EXPECT_THROW(preload_audio(), std::runtime_error);
    // The flag shows only through its effect, so a component that was never loaded is needed: its
    // first load must be announced, which a flag left set by the failed preload would suppress.
    register_lazy_component("tests.after", [] { return std::make_shared<TestComponent>(); });
    load_lazy_component("tests.after");
    EXPECT_TRUE(capture->contains("Lazy loading tests.after..."));
}

TEST_F(LazyLoader, UnknownComponentIsAnError) {
    EXPECT_THROW(load_lazy_component("tests.never_registered"), std::out_of_range);
    EXPECT_FALSE(is_loaded("tests.never_registered"));
}

}  // namespace
