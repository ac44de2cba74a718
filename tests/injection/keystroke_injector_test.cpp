#include "injection/keystroke_injector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include "core/log_capture.h"
#include "support/test_support.h"
#include "support/x11_clients.h"
#include "support/xvfb_server.h"

// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership and deletes it, hence the bare new.
static auto* const xvfb = ::testing::AddGlobalTestEnvironment(new tellwise::test::XvfbEnvironment);

namespace tellwise {
namespace {

using namespace std::chrono_literals;
using test::ExternalClipboardOwner;
using test::ExternalTextField;
using test::read_clipboard_externally;

// Mixes letters of one, two and four UTF-8 bytes, so a paste that mangles the encoding shows up.
const std::string DICTATED = "Grüße 👋";

// A focused text field of another application, ready for pastes.
class KeystrokeInjectorX11 : public ::testing::Test {
protected:
    // The field is created here and not as a plain member so that the display check comes first. A
    // failed assertion in SetUp keeps the test body from running.
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        field_ = std::make_unique<ExternalTextField>();
        ASSERT_TRUE(field_->ready());
    }
    std::unique_ptr<ExternalTextField> field_;
};

TEST_F(KeystrokeInjectorX11, PastesTextAndPutsBackWhatAnotherApplicationHadCopied) {
    // Has to stay alive while the text is fetched: under X11 the owner of a selection serves its
    // content on request.
    ExternalClipboardOwner previous("copied earlier — élan");
    ASSERT_TRUE(previous.owned());
    // More room than the default for the field to ask on a busy machine;
    // the steps are the same.
    KeystrokeInjector injector(true, 0.2);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(injector.inject_text(DICTATED));
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(field_->next_paste(), DICTATED);
    EXPECT_EQ(read_clipboard_externally(), "copied earlier — élan");
    EXPECT_EQ(platform::clipboard_text().get_text(), "copied earlier — élan");
    // The previous text went back only after twice the paste delay.
    EXPECT_GE(took, 400ms);
}

TEST_F(KeystrokeInjectorX11, PutsBackTextThisProcessHadCopied) {
    // set_text returns an error message; an empty one means success.
    ASSERT_EQ(platform::clipboard_text().set_text("our own earlier text"), "");
    KeystrokeInjector injector(true, 0.2);
    ASSERT_TRUE(injector.inject_text(DICTATED));
    EXPECT_EQ(field_->next_paste(), DICTATED);
    EXPECT_EQ(read_clipboard_externally(), "our own earlier text");

    // Twice in a row: the second remembers what the first put back.
    ASSERT_TRUE(injector.inject_text("second"));
    EXPECT_EQ(field_->next_paste(), "second");
    EXPECT_EQ(read_clipboard_externally(), "our own earlier text");
}

TEST_F(KeystrokeInjectorX11, WithoutPreservingTheDictatedTextStaysAndNothingWaits) {
    ExternalClipboardOwner previous("copied earlier");
    ASSERT_TRUE(previous.owned());
    // Waiting even once would take 2 s and break the 1 s limit below.
    KeystrokeInjector injector(false, 2.0);  // a delay that would show
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(injector.inject_text(DICTATED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(field_->next_paste(), DICTATED);
    EXPECT_EQ(read_clipboard_externally(), DICTATED);
}

TEST_F(KeystrokeInjectorX11, EmptyTextSendsNothingAndLeavesTheClipboard) {
    ExternalClipboardOwner previous("untouched");
    ASSERT_TRUE(previous.owned());
    KeystrokeInjector injector;
    EXPECT_FALSE(injector.inject_text(""));
    // A key sent afterwards arrives after anything the empty text sent.
    ASSERT_TRUE(injector.send_escape());
    EXPECT_EQ(field_->keys(1), std::vector<std::string>{"Escape"});
    // The owner answered this read, so it has seen any loss of the clipboard.
    EXPECT_EQ(read_clipboard_externally(), "untouched");
    EXPECT_FALSE(previous.lost(0ms));
}

// There is nothing to put back, so the dictated text stays even though preserving is on.
TEST_F(KeystrokeInjectorX11, WithNothingCopiedBeforeTheTextStays) {
    test::empty_clipboard();
    KeystrokeInjector injector(true, 0.05);
    ASSERT_TRUE(injector.inject_text(DICTATED));
    EXPECT_EQ(field_->next_paste(), DICTATED);
    EXPECT_EQ(read_clipboard_externally(), DICTATED);
}

TEST_F(KeystrokeInjectorX11, PasteReachesTheFieldAsCtrlV) {
    KeystrokeInjector injector(false, 0.05);
    ASSERT_TRUE(injector.inject_text("x"));
    EXPECT_EQ(field_->next_paste(), "x");
    // The order matters: the modifier has to go down before the letter.
    EXPECT_EQ(field_->keys(2), (std::vector<std::string>{"Control_L", "v"}));
}

struct SingleKeyCase {
    const char* name;
    bool (KeystrokeInjector::*send)();
    const char* keysym;
};
TELLWISE_PRINT_ROW_BY_NAME(SingleKeyCase)

class SingleKey : public KeystrokeInjectorX11, public ::testing::WithParamInterface<SingleKeyCase> {};

TEST_P(SingleKey, IsPressedAndReleasedOnce) {
    KeystrokeInjector injector;
    EXPECT_TRUE((injector.*GetParam().send)());
    // A key sent afterwards arrives after any repeat of the first.
    EXPECT_TRUE(injector.send_backspace(1));
    EXPECT_EQ(field_->keys(2), (std::vector<std::string>{GetParam().keysym, "BackSpace"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, SingleKey,
                         ::testing::Values(SingleKeyCase{"enter", &KeystrokeInjector::send_enter, "Return"},
                                           SingleKeyCase{"tab", &KeystrokeInjector::send_tab, "Tab"},
                                           SingleKeyCase{"escape", &KeystrokeInjector::send_escape, "Escape"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeystrokeInjectorX11, BackspaceCountSendsThatManyPresses) {
    KeystrokeInjector injector;
    EXPECT_TRUE(injector.send_backspace(3));
    EXPECT_TRUE(injector.send_enter());  // arrives after any fourth press
    EXPECT_EQ(field_->keys(4), (std::vector<std::string>{"BackSpace", "BackSpace", "BackSpace", "Return"}));
}

TEST_F(KeystrokeInjectorX11, SharedInjectorAndShortcuts) {
    // Compares addresses across threads to show one injector for the whole process and not one per
    // thread.
    auto from_other_thread = std::async(std::launch::async, [] { return &get_injector(); });
    EXPECT_EQ(from_other_thread.get(), &get_injector());
    EXPECT_TRUE(get_injector().preserve_clipboard());
    EXPECT_DOUBLE_EQ(get_injector().paste_delay(), 0.05);

    EXPECT_TRUE(type_text("via shortcut"));
    EXPECT_EQ(field_->next_paste(), "via shortcut");
    EXPECT_TRUE(press_enter());
    EXPECT_TRUE(press_backspace(2));
    // Five presses are due: Control_L and v from the paste, then Return and two BackSpace. The
    // comparison below skips the first two.
    auto keys = field_->keys(5);
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 2, keys.end()),
              (std::vector<std::string>{"Return", "BackSpace", "BackSpace"}));
}

TEST(KeystrokeInjectorSettings, UnusableDelayMeansTheDefault) {
    KeystrokeInjector injector(true, -1.0, platform::clipboard_text(), platform::synthetic_keyboard());
    EXPECT_DOUBLE_EQ(injector.paste_delay(), 0.05);
    // NaN needs its own case, since a test such as "less than zero" is false for it.
    injector.set_paste_delay(std::nan(""));
    EXPECT_DOUBLE_EQ(injector.paste_delay(), 0.05);
    injector.set_paste_delay(0.3);
    EXPECT_DOUBLE_EQ(injector.paste_delay(), 0.3);
}

TEST(KeystrokeInjectorWithoutDisplay, ReturnsFalseAndLogsTheError) {
    // Comes before the clipboard and keyboard are created. Fresh ones are used because the shared
    // ones may already have a connection from earlier tests.
    test::ScopedEnv env{{"DISPLAY", std::nullopt}};
    test::ScopedLogCapture log;
    auto clipboard = platform::create_clipboard_text();
    auto keyboard = platform::create_synthetic_keyboard();
    KeystrokeInjector injector(true, 0.05, *clipboard, *keyboard);
    EXPECT_FALSE(injector.inject_text(DICTATED));
    EXPECT_TRUE(log->contains("Injection error: no X display (DISPLAY is not set)"));
    EXPECT_FALSE(injector.send_enter());
}

}  // namespace
}  // namespace tellwise
