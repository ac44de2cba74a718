/*
 * Checks a theme manager whose state is static: which theme is current, who hears of a change, and
 * how the choice passes through a settings file. Tests drive it through set_theme, toggle,
 * cycle_theme or load_from_settings, then compare the current id with what the registered
 * listeners recorded. Since that state outlives a single test, a shared fixture resets it around
 * each one, and tests that register listeners take them off again before their locals die. Later
 * tests read colours through ThemeColors and use temporary folders to make loads and saves succeed
 * or fail.
 */
#include "ui/theme/theme_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>
#include <thread>

#include "config/settings_manager.h"
#include "core/log_capture.h"
#include "core/paths.h"
#include "support/test_support.h"
#include "ui/theme/theme_colors.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// The manager's state is static, so a theme set by one test would otherwise still be current in
// the next. Resetting on both sides gives each test default_dark to start from, and leaves nothing
// switched for code that runs afterwards in the same program.
class ThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ThemeManager::reset_for_tests(); }
    void TearDown() override { ThemeManager::reset_for_tests(); }
};

// Records every call a listener receives.
struct Recorder {
    std::vector<std::string> calls;
    void attach() {
        // The recorder's own address is both the owner key and what the lambda captures. It must
        // therefore stay where it is once attached: a copy would have another address and would
        // not be the one that gets called.
        ThemeManager::add_listener(this, [this](const std::string& id) { calls.push_back(id); });
    }
    // Runs even when a failed ASSERT leaves the test early. Without it the manager would keep a
    // callback into a local that no longer exists. A recorder that was never attached may do this
    // too, since removing an unknown owner does nothing.
    ~Recorder() { ThemeManager::remove_listener(this); }
};

TEST_F(ThemeManagerTest, RegistryHoldsTheThreeThemesInOrder) {
    const auto themes = ThemeManager::get_available_themes();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"default_dark", "Default Dark"}, {"default_light", "Default Light"}, {"arctic_frost", "Arctic Frost"}};
    // Comparing the whole list pins ids, display names, count and order together. Order matters
    // beyond display: the cycling cases below step from dark to light to frost and back to dark.
    EXPECT_EQ(themes, expected);
    EXPECT_EQ(find_theme("arctic_frost")->style, "neumorphism");
    EXPECT_FALSE(find_theme("arctic_frost")->aurora);
    EXPECT_EQ(find_theme("default_light")->style, "glassmorphism");
    EXPECT_TRUE(find_theme("default_light")->aurora);
    // "dark" is an id that old settings files may hold. Loading translates it to default_dark, but
    // the registry lookup itself knows just the current ids and returns null.
    EXPECT_EQ(find_theme("dark"), nullptr);
}

TEST_F(ThemeManagerTest, EveryThemeHasTheRolesWidgetsAskForEverywhere) {
    // Widgets read these under any theme; a theme missing one would throw in
    // the middle of a theme change.
    const char* const common[] = {"bg_primary",   "bg_secondary", "bg_tertiary",    "glass_bg",
                                  "glass_border", "glass_blur",   "aurora_1",       "aurora_2",
                                  "aurora_3",     "text_primary", "text_secondary", "text_dim",
                                  "primary",      "accent",       "recording",      "success"};
    for (const ThemeEntry& entry : THEMES()) {
        // EXPECT rather than ASSERT, so one run lists every gap, and the message names both the
        // theme and the role.
        for (const char* role : common) EXPECT_TRUE(entry.theme.colors.contains(role)) << entry.id << " " << role;
        for (const char* shadow : {"card", "glow", "shadow"})
            EXPECT_TRUE(entry.theme.shadows.contains(shadow)) << entry.id << " " << shadow;
    }
}

TEST_F(ThemeManagerTest, StartsDarkAndAnUnknownIdMeansDark) {
    EXPECT_EQ(ThemeManager::get_theme_id(), "default_dark");
    EXPECT_TRUE(ThemeManager::is_dark());
    // Moves away from dark first; otherwise the fallback to dark below could not be told apart
    // from nothing having happened.
    ThemeManager::set_theme("arctic_frost");
    EXPECT_TRUE(ThemeManager::is_frost());
    EXPECT_EQ(ThemeManager::get_style_type(), "neumorphism");
    EXPECT_FALSE(ThemeManager::is_aurora_enabled());
    EXPECT_EQ(ThemeManager::get_colors().at("sidebar_bg"), "#e8ecf0");

    // Attached after the switch to frost, so the recorded calls begin with the unknown id.
    Recorder r;
    r.attach();
    ThemeManager::set_theme("no_such_theme");
    EXPECT_EQ(ThemeManager::get_theme_id(), "default_dark");
    // Listeners receive the id that was resolved, not the one asked for: "no_such_theme" arrives
    // as "default_dark".
    EXPECT_EQ(r.calls, std::vector<std::string>{"default_dark"});
    ThemeManager::set_theme("");  // unknown while dark is current: nothing changes, no one is told
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST_F(ThemeManagerTest, SettingTheCurrentThemeAgainNotifiesNoOne) {
    Recorder r;
    r.attach();
    // The fixture has just reset to default_dark, so this first call already asks for the current
    // theme. Of the three calls in this test, one is a real change, hence one recorded id.
    ThemeManager::set_theme("default_dark");
    EXPECT_TRUE(r.calls.empty());
    ThemeManager::set_theme("default_light");
    ThemeManager::set_theme("default_light");
    EXPECT_EQ(r.calls, std::vector<std::string>{"default_light"});
}

TEST_F(ThemeManagerTest, ListenersRunInRegistrationOrderAndOneThatThrowsIsLoggedAndSkipped) {
    ScopedLogCapture logs;
    std::vector<std::string> order;
    // These integers only lend their addresses as distinct owner keys; their values are not read.
    int a = 0, b = 0, c = 0, d = 0;
    ThemeManager::add_listener(&a, [&](const std::string&) { order.push_back("a"); });
    ThemeManager::add_listener(&b, [&](const std::string&) {
        // Recorded before the throw, so the order list proves that the listener ran and then
        // failed, not that it was passed over.
        order.push_back("b");
        throw std::runtime_error("widget is gone");
    });
    ThemeManager::add_listener(&c, [&](const std::string&) {
        order.push_back("c");
        // An int is not caught by a handler for std::exception, so the manager needs a catch-all
        // as well. With no message to quote, the log says "unknown exception".
        throw 42;  // not even an exception type
    });
    // Registered after both throwing listeners: its entry shows that the round went on past them,
    // and that the id still reaches the last one.
    ThemeManager::add_listener(&d, [&](const std::string& id) { order.push_back("d:" + id); });
    ThemeManager::set_theme("arctic_frost");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d:arctic_frost"}));
    EXPECT_EQ(ThemeManager::get_theme_id(), "arctic_frost");
    EXPECT_TRUE(logs->contains("widget is gone")) << "the failing listener was not logged";
    EXPECT_TRUE(logs->contains("unknown exception"));
    // The lambdas refer to locals of this test, so they have to be unregistered before it returns.
    for (const void* owner : {(void*)&a, (void*)&b, (void*)&c, (void*)&d}) ThemeManager::remove_listener(owner);
}

// The manager has to check that a listener is still registered right before calling it. Walking a
// copy of the list taken at the start would still call the second one, whose widget may already be
// destroyed.
TEST_F(ThemeManagerTest, AListenerRemovedDuringNotificationIsNotCalled) {
    int first = 0, second = 0, third = 0;
    std::vector<std::string> order;
    // The first listener's widget destroys the second one (as a skin switch does).
    ThemeManager::add_listener(&first, [&](const std::string&) {
        order.push_back("first");
        ThemeManager::remove_listener(&second);
    });
    ThemeManager::add_listener(&second, [&](const std::string&) { order.push_back("second"); });
    ThemeManager::add_listener(&third, [&](const std::string&) {
        order.push_back("third");
        ThemeManager::remove_listener(&third);  // removing itself is fine too
    });
    ThemeManager::set_theme("default_light");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    order.clear();
    ThemeManager::set_theme("default_dark");
    // Second and third were both removed in the first round, so one listener is left. It removes
    // the second again here, which has no effect.
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    ThemeManager::remove_listener(&first);
}

TEST_F(ThemeManagerTest, AListenerAddedDuringNotificationWaitsForTheNextChange) {
    int first = 0, late = 0;
    std::vector<std::string> order;
    ThemeManager::add_listener(&first, [&](const std::string&) {
        order.push_back("first");
        // Runs on both changes, so the second change registers the same owner again while it is
        // already waiting. In the first round "late" is added but not called; in the second it is
        // called once, giving first, first, late.
        ThemeManager::add_listener(&late, [&](const std::string&) { order.push_back("late"); });
    });
    ThemeManager::set_theme("default_light");
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    ThemeManager::set_theme("arctic_frost");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "first", "late"}));
    ThemeManager::remove_listener(&first);
    ThemeManager::remove_listener(&late);
}

TEST_F(ThemeManagerTest, TheSameOwnerRegisteredTwiceIsCalledOncePerChange) {
    int owner = 0;
    int calls = 0;
    ThemeManager::add_listener(&owner, [&](const std::string&) { ++calls; });
    ThemeManager::add_listener(&owner, [&](const std::string&) { ++calls; });
    ThemeManager::set_theme("default_light");
    EXPECT_EQ(calls, 1);
    ThemeManager::remove_listener(&owner);
    ThemeManager::remove_listener(&owner);  // not registered any more: nothing happens
    // Light to dark is a real change, so an unchanged count means that the owner is gone. It also
    // shows that one removal was enough after two registrations.
    ThemeManager::set_theme("default_dark");
    EXPECT_EQ(calls, 1);
}

struct StepCase {
    const char* name;
    const char* from;
    // A plain function pointer, which the static members toggle and cycle_theme can fill directly,
    // without an object.
    void (*step)();
    const char* to;
};
TELLWISE_PRINT_ROW_BY_NAME(StepCase)

class ThemeSteps : public ThemeManagerTest, public ::testing::WithParamInterface<StepCase> {};

// Toggling leads from dark to light and from either other theme back to dark, so frost is not
// reachable that way. Cycling follows the registry order and wraps from frost to dark.
TEST_P(ThemeSteps, GoWhereTheyShould) {
    ThemeManager::set_theme(GetParam().from);
    GetParam().step();
    EXPECT_EQ(ThemeManager::get_theme_id(), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
    ToggleAndCycle, ThemeSteps,
    ::testing::Values(StepCase{"toggle_dark_to_light", "default_dark", ThemeManager::toggle, "default_light"},
                      StepCase{"toggle_light_to_dark", "default_light", ThemeManager::toggle, "default_dark"},
                      StepCase{"toggle_frost_to_dark", "arctic_frost", ThemeManager::toggle, "default_dark"},
                      StepCase{"cycle_dark_to_light", "default_dark", ThemeManager::cycle_theme, "default_light"},
                      StepCase{"cycle_light_to_frost", "default_light", ThemeManager::cycle_theme, "arctic_frost"},
                      StepCase{"cycle_frost_wraps_to_dark", "arctic_frost", ThemeManager::cycle_theme, "default_dark"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThemeManagerTest, AChangeAskedForOnAnotherThreadHappensOnTheInterfaceThread) {
    // A default-constructed id stands for no thread, so the comparison at the end fails if the
    // listener never ran.
    std::thread::id called_on;
    int owner = 0;
    ThemeManager::add_listener(&owner, [&](const std::string&) { called_on = std::this_thread::get_id(); });
    std::thread worker([] { ThemeManager::set_theme("arctic_frost"); });
    // Joined before this thread handles any event. set_theme must therefore return on the worker
    // without waiting for the interface thread, or the test would hang here.
    worker.join();
    // The change arrives as work for this thread's event loop, so events have to be processed
    // while waiting.
    EXPECT_TRUE(wait_until([] {
        QCoreApplication::processEvents();
        return ThemeManager::is_frost();
    }));
    EXPECT_EQ(called_on, std::this_thread::get_id());
    ThemeManager::remove_listener(&owner);
}

// --- ThemeColors ---------------------------------------------------------

TEST_F(ThemeManagerTest, ThemeColorsReadsRolesThenShadowsOfTheCurrentTheme) {
    // Names are asked for in upper case while the themes store lower-case keys: TEXT_PRIMARY finds
    // the colour text_primary, and CARD finds the shadow card.
    const ThemeColors colors = get_theme_colors();
    EXPECT_EQ(colors.get("CARD"), "0 8px 32px rgba(0, 0, 0, 0.3)");
    EXPECT_EQ(colors.get("TEXT_PRIMARY"), "#ffffff");
    EXPECT_EQ(colors.qs("GLOW"), QString("rgba(255, 184, 0, 0.3)"));
    // Written out instead of using EXPECT_THROW so that the message can be checked too. The role
    // exists in arctic_frost but not in default_dark, so the lookup must fail here and succeed
    // after the switch below.
    try {
        colors.get("SIDEBAR_BG");
        ADD_FAILURE() << "SIDEBAR_BG under default_dark did not fail";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Theme has no attribute 'SIDEBAR_BG'");
    }
    // The same object follows the theme.
    ThemeManager::set_theme("arctic_frost");
    // The object was made under dark and is not refreshed, so each get has to look at the theme
    // that is current at that moment.
    EXPECT_EQ(colors.get("SIDEBAR_BG"), "#e8ecf0");
    EXPECT_EQ(colors.get("TEXT_PRIMARY"), "#334155");
    EXPECT_EQ(colors.get("NAV_ACTIVE"),
              "inset 2px 2px 4px rgba(59, 130, 246, 0.1), inset -2px -2px 4px rgba(255, 255, 255, 0.8)");
}

// --- Settings --------------------------------------------------------------

struct LoadCase {
    const char* name;
    std::string file;  // settings.yaml's text
    const char* loads_as;
};
TELLWISE_PRINT_ROW_BY_NAME(LoadCase)

class ThemeLoad : public ThemeManagerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ThemeLoad, MapsTheSettingsIdWithoutNotifying) {
    TempDir t;
    const fs::path file = t / "settings.yaml";
    write_file(file, GetParam().file);
    ThemeManager::set_theme("default_light");  // whatever was current before, load decides
    // Attached after set_theme, so any recorded call can only come from the load.
    Recorder r;
    r.attach();
    SettingsManager settings(file);
    ThemeManager::load_from_settings(settings);
    EXPECT_EQ(ThemeManager::get_theme_id(), GetParam().loads_as);
    EXPECT_TRUE(r.calls.empty()) << "loading notified a listener";
}

// Three rows translate old ids, such as frost to arctic_frost, and one passes a current id
// through. The other four, an unknown id, an absent field, a list instead of a text and YAML that
// does not parse, end in default_dark.
INSTANTIATE_TEST_SUITE_P(Ids, ThemeLoad,
                         ::testing::Values(LoadCase{"old_dark", "theme_id: dark\n", "default_dark"},
                                           LoadCase{"old_light", "theme_id: light\n", "default_light"},
                                           LoadCase{"old_frost", "theme_id: frost\n", "arctic_frost"},
                                           LoadCase{"current_id", "theme_id: arctic_frost\n", "arctic_frost"},
                                           LoadCase{"unknown_id", "theme_id: solarized\n", "default_dark"},
                                           LoadCase{"missing_field", "whisper_model: small\n", "default_dark"},
                                           LoadCase{"wrong_type", "theme_id: [a, b]\n", "default_dark"},
                                           LoadCase{"broken_yaml", "theme_id: [frost\n  : :\n", "default_dark"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThemeManagerTest, ASettingsFileThatCannotBeReadLeavesDark) {
    TempDir t;
    fs::create_directories(t / "settings.yaml");  // a folder where the file should be
    // Starting from frost shows that a failed read actively sets dark and does not just leave the
    // current theme alone.
    ThemeManager::set_theme("arctic_frost");
    SettingsManager settings(t / "settings.yaml");
    ThemeManager::load_from_settings(settings);
    EXPECT_EQ(ThemeManager::get_theme_id(), "default_dark");
}

TEST_F(ThemeManagerTest, TheChoiceSurvivesARestart) {
    // The process-wide settings live in the test program's temporary data folder.
    ThemeManager::set_theme("arctic_frost");
    // ASSERT, because the rest of the test reads what this call wrote.
    ASSERT_TRUE(ThemeManager::save_to_settings());
    const fs::path file = get_settings_manager().path();
    EXPECT_NE(read_file(file).find("theme_id: arctic_frost\n"), std::string::npos) << read_file(file);

    // The reset puts the theme back to dark and the new manager reads the file afresh, so frost
    // can come from nowhere but the disk.
    ThemeManager::reset_for_tests();  // the next start
    SettingsManager fresh(file);
    ThemeManager::load_from_settings(fresh);
    EXPECT_EQ(ThemeManager::get_theme_id(), "arctic_frost");

    // The other fields of the file are kept.
    EXPECT_NE(read_file(file).find("whisper_model: base\n"), std::string::npos);
    // The process-wide settings are shared with whatever runs later in this program, so the file
    // is left naming the dark theme again.
    ThemeManager::set_theme("default_dark");
    ASSERT_TRUE(ThemeManager::save_to_settings());
}

TEST_F(ThemeManagerTest, AFailedSaveIsLoggedAndReportedNotThrown) {
    TempDir t;
    // A regular file cannot contain a folder or another file, so saving below it fails whatever
    // rights the test runs with.
    write_file(t / "blocker", "a file where the data folder should be");
    SettingsManager settings(t / "blocker" / "settings.yaml");
    ThemeManager::set_theme("default_light");
    ScopedLogCapture logs;
    // Starts as true so that a call which throws, and so never assigns, also fails the check
    // below.
    bool saved = true;
    EXPECT_NO_THROW(saved = ThemeManager::save_to_settings(settings));
    EXPECT_FALSE(saved);
    EXPECT_TRUE(logs->contains("Could not save the theme default_light")) << "the failure was not logged";
    EXPECT_TRUE(logs->contains((t / "blocker" / "settings.yaml").string())) << "the log does not name the file";
    // A failed save does not undo the change: the theme stays current for this run.
    EXPECT_EQ(ThemeManager::get_theme_id(), "default_light");
}

TEST_F(ThemeManagerTest, AppStateNames) {
    // The names are C strings, so STREQ compares their text; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(app_state_name(AppState::IDLE), "idle");
    EXPECT_STREQ(app_state_name(AppState::LISTENING), "listening");
    EXPECT_STREQ(app_state_name(AppState::PROCESSING), "processing");
}

}  // namespace
