/*
 * Checks the store of notices about config files that could not be loaded. A text is handed out
 * for display once, the same text reported again for the same file is silent, and a changed text
 * replaces that file's notice. The tests count on the listener having run by the time report()
 * returns, and on it being free to call back into the store.
 */
#include "config/config_notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace tellwise;

namespace {

TEST(ConfigNotices, EachNewTextIsShownOnceAndTheListenerHearsOnlyNews) {
    ConfigNotices notices;
    int heard = 0;
    notices.set_listener([&] { ++heard; });
    notices.report("/d/settings.yaml", "settings.yaml could not be loaded (x)");
    notices.report("/d/settings.yaml", "settings.yaml could not be loaded (x)");  // a loader reading again
    notices.report("/h/profile.json", "profile.json could not be loaded (y)");
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(notices.take_unshown(), (std::vector<std::string>{"settings.yaml could not be loaded (x)",
                                                                "profile.json could not be loaded (y)"}));
    EXPECT_TRUE(notices.take_unshown().empty());

    notices.report("/d/settings.yaml", "settings.yaml could not be loaded (x); your file was kept as z");
    // The file already has a notice, but the longer text differs from it, so it counts as news.
    EXPECT_EQ(heard, 3);
    EXPECT_EQ(notices.take_unshown(),
              std::vector<std::string>{"settings.yaml could not be loaded (x); your file was kept as z"});
    ASSERT_EQ(notices.all().size(), 2u) << "one notice per file";
    EXPECT_EQ(notices.all()[0].file, "/d/settings.yaml");
}

TEST(ConfigNotices, TheListenerMayAskForTheNoticesItIsToldAbout) {
    // A front end's listener takes the notices at once (no lock is held).
    ConfigNotices notices;
    std::mutex mutex;
    std::vector<std::string> shown;
    notices.set_listener([&] {
        for (auto& text : notices.take_unshown()) {
            // Four threads report at once, so shown needs a lock of its own.
            std::lock_guard lock(mutex);
            shown.push_back(text);
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&notices, i] { notices.report("/f" + std::to_string(i), "text " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // Whichever listener call takes a text, none may be lost or taken twice.
    EXPECT_EQ(shown.size(), 4u);
}

}  // namespace
