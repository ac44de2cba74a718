/*
 * Sends key events through the synthetic keyboard to a text field on the X server and compares the
 * key symbols the field saw. A send returns how many events went in, plus an error text, so a
 * press with its release counts as 2. A batch containing a key the keyboard lacks must send
 * nothing, and without DISPLAY a send must fail with a reason.
 */
#include <gtest/gtest.h>

#include "platform/synthetic_keyboard.h"
#include "support/test_support.h"
#include "support/x11_clients.h"
#include "support/xvfb_server.h"

namespace tellwise::platform {
namespace {

// One key to send and the X name under which it must arrive.
struct KeyCase {
    const char* name;
    VirtualKey key;
    const char* keysym;  // as the focused window sees it
};
TELLWISE_PRINT_ROW_BY_NAME(KeyCase)

class SyntheticKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SyntheticKey, ReachesTheFocusedWindow) {
    TELLWISE_REQUIRE_X11();
    test::ExternalTextField field;
    ASSERT_TRUE(field.ready());
    const KeyEvent press[] = {{GetParam().key, true}, {GetParam().key, false}};
    KeySendResult sent = synthetic_keyboard().send(press);
    EXPECT_EQ(sent.inserted, 2u) << sent.error;
    EXPECT_EQ(field.keys(1), std::vector<std::string>{GetParam().keysym});
}

// The function key is given by number: code 0x78 must arrive as F9.
INSTANTIATE_TEST_SUITE_P(Keys, SyntheticKey,
                         ::testing::Values(KeyCase{"enter", VirtualKey::RETURN, "Return"},
                                           KeyCase{"tab", VirtualKey::TAB, "Tab"},
                                           KeyCase{"escape", VirtualKey::ESCAPE, "Escape"},
                                           KeyCase{"backspace", VirtualKey::BACK, "BackSpace"},
                                           KeyCase{"letter", VirtualKey::KEY_V, "v"},
                                           KeyCase{"function_key", virtual_key_from_code(0x78), "F9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyntheticKeyboardX11, KeyNotOnTheKeyboardSendsNothing) {
    TELLWISE_REQUIRE_X11();
    test::ExternalTextField field;
    ASSERT_TRUE(field.ready());
    // Ctrl, then a code no key has: nothing at all goes out, so Ctrl is not left down.
    const KeyEvent events[] = {{VirtualKey::CONTROL, true}, {virtual_key_from_code(0xE8), true}};
    // Both sends below use this one object, since the order of arrival is only certain within one
    // connection.
    const auto keyboard = create_synthetic_keyboard();
    KeySendResult sent = keyboard->send(events);
    EXPECT_EQ(sent.inserted, 0u);
    EXPECT_NE(sent.error.find("0xE8"), std::string::npos) << sent.error;
    // A key sent afterwards on the same connection arrives after anything the
    // failed send let out.
    const KeyEvent enter[] = {{VirtualKey::RETURN, true}, {VirtualKey::RETURN, false}};
    EXPECT_EQ(keyboard->send(enter).inserted, 2u);
    // Had the Ctrl press gone out, its symbol would stand in this list before Return.
    EXPECT_EQ(field.keys(1), std::vector<std::string>{"Return"});
}

TEST(SyntheticKeyboardWithoutDisplay, FailsWithAReason) {
    test::ScopedEnv env{{"DISPLAY", std::nullopt}};
    const KeyEvent press[] = {{VirtualKey::RETURN, true}, {VirtualKey::RETURN, false}};
    // A new keyboard is created after DISPLAY is removed, because the shared synthetic_keyboard()
    // may have connected in an earlier test.
    KeySendResult sent = create_synthetic_keyboard()->send(press);
    EXPECT_EQ(sent.inserted, 0u);
    EXPECT_NE(sent.error.find("DISPLAY is not set"), std::string::npos) << sent.error;
}

}  // namespace
}  // namespace tellwise::platform
