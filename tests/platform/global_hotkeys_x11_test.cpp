#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/global_hotkeys.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"

// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tellwise::platform {
namespace {

using namespace std::chrono_literals;
using test::xdotool;

// Counts callback calls and remembers the thread they came on.
class Counter {
public:
    GlobalHotkeys::Callback callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            thread_ = std::this_thread::get_id();
            changed_.notify_all();
        };
    }
    // True once the count has reached `expected`.
    bool reached(int expected, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= expected; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    // Guards count_ and thread_, which the hook's thread writes and the test's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::thread::id thread_;
};

// Returns once `hook` has handled every event the server sent it before:
// its thread handles them in order, so a marker combination pressed now
// fires after them (and after any new keyboard map announced before).
void wait_for_the_hook(GlobalHotkeys& hook) {
    Counter marker;
    const auto reg = hook.add_hotkey("ctrl+alt+shift+f12", marker.callback());
    ASSERT_TRUE(reg) << reg.error;
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+F12"}));
    EXPECT_TRUE(marker.reached(1)) << "the hook handles no more keys";
    hook.remove_hotkey(reg.id);
}

class GlobalHotkeysX11 : public ::testing::Test {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        TELLWISE_REQUIRE_XDOTOOL();
        hook_ = create_global_hotkeys();
    }
    // The count once it has reached `expected` and the hook calling it has
    // handled every key pressed so far, so that an extra call would show.
    int settle(Counter& counter, int expected, GlobalHotkeys* hook = nullptr) {
        EXPECT_TRUE(counter.reached(expected)) << "only " << counter.count() << " call(s)";
        wait_for_the_hook(hook ? *hook : *hook_);
        return counter.count();
    }
    std::unique_ptr<GlobalHotkeys> hook_;
};

TEST_F(GlobalHotkeysX11, FiresOncePerPressOnTheHooksOwnThread) {
    Counter fired;
    auto reg = hook_->add_hotkey("ctrl+space", fired.callback());
    ASSERT_TRUE(reg) << reg.error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 3), 3);
    EXPECT_NE(fired.thread(), std::this_thread::get_id());
}

TEST_F(GlobalHotkeysX11, HoldingTheKeysDownFiresOnce) {
    Counter fired;
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", fired.callback()));
    // Long enough for the server's auto-repeat to start.
    ASSERT_TRUE(xdotool({"keydown", "ctrl+space", "sleep", "1.2", "keyup", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 1), 1);
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 2), 2);
}

// The two key columns use different spellings: registered takes the hook's names, such as "win+a"
// and "f9", while pressed takes xdotool's, "super+a" and "F9".
struct PressCase {
    const char* name;
    const char* registered;
    const char* pressed;  // in xdotool's key syntax
    int fires;
};
TELLWISE_PRINT_ROW_BY_NAME(PressCase)

class HotkeyPress : public GlobalHotkeysX11, public ::testing::WithParamInterface<PressCase> {};

TEST_P(HotkeyPress, FiresOnlyForItsCombination) {
    const PressCase& c = GetParam();
    Counter fired;
    auto reg = hook_->add_hotkey(c.registered, fired.callback());
    ASSERT_TRUE(reg) << reg.error;
    ASSERT_TRUE(xdotool({"key", c.pressed}));
    EXPECT_EQ(settle(fired, c.fires), c.fires);
}

// Modifiers must match exactly in both directions: a missing one (ctrl+v for ctrl+shift+v) and an
// extra one (ctrl+shift+space for ctrl+space) both keep the hotkey silent.
INSTANTIATE_TEST_SUITE_P(Combinations, HotkeyPress,
                         ::testing::Values(PressCase{"ctrl_space", "ctrl+space", "ctrl+space", 1},
                                           PressCase{"space_alone", "ctrl+space", "space", 0},
                                           PressCase{"extra_shift", "ctrl+space", "ctrl+shift+space", 0},
                                           PressCase{"ctrl_shift_v", "ctrl+shift+v", "ctrl+shift+v", 1},
                                           PressCase{"ctrl_v_is_not_ctrl_shift_v", "ctrl+shift+v", "ctrl+v", 0},
                                           PressCase{"alt_f4", "alt+f4", "alt+F4", 1},
                                           PressCase{"single_key_f9", "f9", "F9", 1},
                                           PressCase{"ctrl_alt_v", "ctrl+alt+v", "ctrl+alt+v", 1},
                                           PressCase{"windows_key", "win+a", "super+a", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LockCase {
    const char* name;
    std::vector<std::string> locks;  // toggled on before, off after
};
TELLWISE_PRINT_ROW_BY_NAME(LockCase)

class HotkeyWithLocks : public GlobalHotkeysX11, public ::testing::WithParamInterface<LockCase> {};

TEST_P(HotkeyWithLocks, StillFires) {
    Counter fired;
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", fired.callback()));
    for (const auto& lock : GetParam().locks) ASSERT_TRUE(xdotool({"key", lock}));
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 1), 1);
    for (const auto& lock : GetParam().locks) ASSERT_TRUE(xdotool({"key", lock}));
}

INSTANTIATE_TEST_SUITE_P(Locks, HotkeyWithLocks,
                         ::testing::Values(LockCase{"num_lock", {"Num_Lock"}}, LockCase{"caps_lock", {"Caps_Lock"}},
                                           LockCase{"num_and_caps_lock", {"Num_Lock", "Caps_Lock"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Moves a key symbol to another key code for the test's life, as a keyboard
// layout switch would.
class MovedKey {
public:
    // Finds the key code that carries the symbol now and a free one to move it to. If any part
    // fails the object stays harmless, and moved() reports it.
    explicit MovedKey(KeySym sym) : display_(XOpenDisplay(nullptr)), sym_(sym) {
        if (!display_) return;
        from_ = XKeysymToKeycode(display_, sym);
        int min = 0, max = 0;
        XDisplayKeycodes(display_, &min, &max);
        // Searches from the highest key code down and stops at the first one without a symbol in
        // its first group and level.
        for (int kc = max; kc >= min && !to_; --kc)
            if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(kc), 0, 0) == NoSymbol)
                to_ = static_cast<KeyCode>(kc);
        // Zero is not a valid key code, so it can mean "not found", and the map is then left
        // untouched. Otherwise the new key gets the symbol before the old one loses it, so there
        // is no moment without a key for it.
        if (!from_ || !to_) return;
        set(to_, sym_);
        set(from_, NoSymbol);
    }
    // Restores the map in the same careful order, and only if the constructor changed it. The
    // connection is closed last because the restoring requests need it.
    ~MovedKey() {
        if (!display_) return;
        if (from_ && to_) {
            set(from_, sym_);
            set(to_, NoSymbol);
        }
        XCloseDisplay(display_);
    }
    bool moved() const { return display_ && from_ && to_ && XKeysymToKeycode(display_, sym_) == to_; }

private:
    void set(KeyCode code, KeySym sym) {
        // Changes one key and gives it one symbol. XSync() then waits until the server has handled
        // the request, so the next step meets the new map.
        XChangeKeyboardMapping(display_, code, 1, &sym, 1);
        XSync(display_, False);
    }
    Display* display_;
    KeySym sym_;
    KeyCode from_ = 0, to_ = 0;
};

TEST_F(GlobalHotkeysX11, FollowsAKeyToItsNewKeyCode) {
    Counter fired;
    ASSERT_TRUE(hook_->add_hotkey("f9", fired.callback()));
    MovedKey moved(XK_F9);
    ASSERT_TRUE(moved.moved());
    wait_for_the_hook(*hook_);  // it has heard of the new map
    ASSERT_TRUE(xdotool({"key", "F9"}));
    EXPECT_EQ(settle(fired, 1), 1);
}

TEST_F(GlobalHotkeysX11, CombinationHeldByAnotherClientIsAnError) {
    Counter first_fired, second_fired;
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", first_fired.callback()));

    auto other = create_global_hotkeys();  // a connection of its own: another X client
    auto refused = other->add_hotkey("ctrl+space", second_fired.callback());
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, "\"ctrl+space\" is already taken by another application");

    // The refused attempt left nothing behind, and the holder keeps working.
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(first_fired, 1), 1);
    EXPECT_EQ(second_fired.count(), 0);

    hook_->unhook_all();
    auto now_free = other->add_hotkey("ctrl+space", second_fired.callback());
    ASSERT_TRUE(now_free) << now_free.error;
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(second_fired, 1, other.get()), 1);
    EXPECT_EQ(first_fired.count(), 1);
}

TEST_F(GlobalHotkeysX11, RemovingOneLeavesTheOthers) {
    Counter a, b, c;
    auto reg_a = hook_->add_hotkey("ctrl+space", a.callback());
    auto reg_b = hook_->add_hotkey("ctrl+space", b.callback());  // same keys, second callback
    auto reg_c = hook_->add_hotkey("ctrl+shift+v", c.callback());
    ASSERT_TRUE(reg_a && reg_b && reg_c);
    EXPECT_NE(reg_a.id, reg_b.id);

    EXPECT_TRUE(hook_->remove_hotkey(reg_a.id));
    EXPECT_FALSE(hook_->remove_hotkey(reg_a.id));
    ASSERT_TRUE(xdotool({"key", "ctrl+space", "ctrl+shift+v"}));
    EXPECT_EQ(settle(b, 1), 1);
    EXPECT_EQ(settle(c, 1), 1);
    EXPECT_EQ(a.count(), 0);

    hook_->unhook_all();
    ASSERT_TRUE(xdotool({"key", "ctrl+space", "ctrl+shift+v"}));
    wait_for_the_hook(*hook_);
    EXPECT_EQ(b.count(), 1);
    EXPECT_EQ(c.count(), 1);
    EXPECT_FALSE(hook_->remove_hotkey(reg_c.id));
}

TEST_F(GlobalHotkeysX11, CallbackMayUnhookFromInside) {
    std::atomic<int> calls{0};
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", [&] {
        ++calls;
        hook_->unhook_all();  // on the hook's own thread: must not wait for itself
    }));
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    ASSERT_TRUE(test::wait_until([&] { return calls > 0; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    wait_for_the_hook(*hook_);
    EXPECT_EQ(calls, 1);
    // Still usable afterwards.
    Counter fired;
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", fired.callback()));
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 1), 1);
}

TEST_F(GlobalHotkeysX11, ThrowingCallbackDoesNotStopTheHook) {
    Counter fired;
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", [] { throw std::runtime_error("caller's bug"); }));
    ASSERT_TRUE(hook_->add_hotkey("ctrl+space", fired.callback()));
    ASSERT_TRUE(xdotool({"key", "ctrl+space", "ctrl+space"}));
    EXPECT_EQ(settle(fired, 2), 2);
}

TEST_F(GlobalHotkeysX11, InvalidCombinationIsAnError) {
    // The error names both the unknown part and the full combination, so a user can find the
    // typing mistake in a setting.
    auto reg = hook_->add_hotkey("ctrl+spcae", [] {});
    EXPECT_FALSE(reg);
    EXPECT_EQ(reg.error, "unknown key \"spcae\" in \"ctrl+spcae\"");
}

TEST(GlobalHotkeysWithoutDisplay, RegistrationFailsWithAReason) {
    test::ScopedEnv env{{"DISPLAY", std::nullopt}};
    // Creation succeeds even without a display; the reason is reported by the first registration.
    auto hook = create_global_hotkeys();
    auto reg = hook->add_hotkey("ctrl+space", [] {});
    EXPECT_FALSE(reg);
    EXPECT_NE(reg.error.find("DISPLAY is not set"), std::string::npos) << reg.error;
    hook->unhook_all();  // harmless
    EXPECT_FALSE(hook->remove_hotkey(1));
}

TEST(GlobalHotkeysServerLoss, LostServerIsAnErrorNotTheEndOfTheProcess) {
    TELLWISE_REQUIRE_X11();
    // Its own server, so the other tests keep theirs, on a number far above
    // those the others pick (the lowest free ones), so that none of their
    // new servers can take it over while this one is gone.
    test::XvfbServer server(5000 + static_cast<int>(getpid() % 20000));
    if (!server.running()) GTEST_SKIP() << "no X server on a high display number: " << server.error();
    test::ScopedEnv env{{"DISPLAY", server.display()}};
    auto hook = create_global_hotkeys();
    ASSERT_TRUE(hook->add_hotkey("ctrl+space", [] {}));
    // Its display number stays taken: a test starting its own server
    // meanwhile would otherwise get it, and the hook would reconnect there.
    if (!server.stop_keeping_display()) GTEST_SKIP() << "another X server took the display number at once";
    // Whether or not the hook's thread has noticed yet, registering fails.
    auto reg = hook->add_hotkey("ctrl+shift+v", [] {});
    EXPECT_FALSE(reg);
    EXPECT_FALSE(reg.error.empty());
    hook->unhook_all();
}

}  // namespace
}  // namespace tellwise::platform
