#include <gtest/gtest.h>

#include <chrono>

#include "platform/clipboard_text.h"
#include "support/test_support.h"
#include "support/x11_clients.h"
#include "support/xvfb_server.h"

namespace tellwise::platform {
namespace {

using namespace std::chrono_literals;
using test::ExternalClipboardOwner;
using test::read_clipboard_externally;

// Larger than one X request, so it travels in INCR pieces.
std::string large_text() {
    // Each line ends in the byte offset at which it starts: the first is 20 bytes long, so the
    // numbers run 0, 20, 41. A piece that is lost, repeated or swapped in transfer therefore
    // changes the text and can't pass the comparison.
    std::string text;
    while (text.size() < 1'200'000) text += "Grüße 👋 line " + std::to_string(text.size()) + "\n";
    return text;
}

class ClipboardTextX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because create_clipboard_text() also returns an object when there is no
        // display; the trouble would only show later, in set_text().
        TELLWISE_REQUIRE_X11();
        clipboard_ = create_clipboard_text();
    }
    std::unique_ptr<ClipboardText> clipboard_;
};

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct TextCase {
    const char* name;
    std::string text;
};
TELLWISE_PRINT_ROW_BY_NAME(TextCase)

class ClipboardRoundTrip : public ClipboardTextX11, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ClipboardRoundTrip, OtherApplicationsAndWeReadWhatWeSet) {
    const std::string& text = GetParam().text;
    // set_text() returns an error text, and an empty one means success.
    ASSERT_EQ(clipboard_->set_text(text), "");
    std::string type;
    auto seen = read_clipboard_externally("UTF8_STRING", &type);
    ASSERT_TRUE(seen);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not more than a megabyte
    // of text.
    EXPECT_TRUE(*seen == text) << "other application got " << seen->size() << " bytes, expected " << text.size();
    EXPECT_EQ(type, "UTF8_STRING");
    auto ours = clipboard_->get_text();
    ASSERT_TRUE(ours);
    EXPECT_TRUE(*ours == text);
    // And another instance (another X client in this process) reads it over the wire.
    auto other = create_clipboard_text();
    auto over_the_wire = other->get_text();
    ASSERT_TRUE(over_the_wire);
    EXPECT_TRUE(*over_the_wire == text) << over_the_wire->size() << " bytes, expected " << text.size();
}

// The "empty" row must come back as a present but empty string. That differs from a clipboard
// without an owner, which reads as nullopt.
INSTANTIATE_TEST_SUITE_P(Texts, ClipboardRoundTrip,
                         ::testing::Values(TextCase{"ascii", "Hello world."}, TextCase{"umlauts_and_emoji", "Grüße 👋"},
                                           TextCase{"line_breaks_and_tabs", "line 1\nline 2\r\n\tindented"},
                                           TextCase{"empty", ""}, TextCase{"larger_than_one_request", large_text()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardTextX11, ReadsTextOwnedByAnotherApplication) {
    ExternalClipboardOwner owner("Grüße 👋 from elsewhere");
    ASSERT_TRUE(owner.owned());
    EXPECT_EQ(clipboard_->get_text(), "Grüße 👋 from elsewhere");
}

TEST_F(ClipboardTextX11, AnotherApplicationTakingTheClipboardWins) {
    ASSERT_EQ(clipboard_->set_text("mine"), "");
    ExternalClipboardOwner owner("theirs");
    ASSERT_TRUE(owner.owned());
    EXPECT_EQ(clipboard_->get_text(), "theirs");  // not our stale copy
    ASSERT_EQ(clipboard_->set_text("mine again"), "");
    // Setting the text again must take ownership away from the other side, not merely update our
    // own copy.
    EXPECT_TRUE(owner.lost());
    EXPECT_EQ(read_clipboard_externally(), "mine again");
}

TEST_F(ClipboardTextX11, EmptyClipboardReadsAsNothing) {
    test::empty_clipboard();
    EXPECT_EQ(clipboard_->get_text(), std::nullopt);
}

TEST_F(ClipboardTextX11, OwnerThatNeverAnswersGivesNothingInsteadOfHanging) {
    ExternalClipboardOwner hung("", /*mute=*/true);
    ASSERT_TRUE(hung.owned());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard_->get_text(), std::nullopt);
    // An upper bound only, so the time-out inside get_text() may change freely below ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // And we can still take the clipboard over.
    ASSERT_EQ(clipboard_->set_text("after the hang"), "");
    EXPECT_EQ(read_clipboard_externally(), "after the hang");
}

TEST_F(ClipboardTextX11, OldApplicationsGetLatin1) {
    ASSERT_EQ(clipboard_->set_text("Grüße 👋"), "");
    std::string type;
    // In Latin-1 ü is FC and ß is DF, one byte each, while the emoji has no code there and becomes
    // a single question mark. The literal is split because the "e" is a hex digit and would
    // otherwise be read as part of the \xDF escape.
    EXPECT_EQ(read_clipboard_externally("STRING", &type),
              "Gr\xFC\xDF"
              "e ?");
    EXPECT_EQ(type, "STRING");
}

TEST_F(ClipboardTextX11, OffersTheTextTargets) {
    ASSERT_EQ(clipboard_->set_text("x"), "");
    auto targets = test::clipboard_targets_externally();
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), t), targets.end()) << t;
    EXPECT_EQ(read_clipboard_externally("image/png"), std::nullopt);  // refused, not faked
}

TEST_F(ClipboardTextX11, TextStaysAvailableWhileWeOwnIt) {
    ASSERT_EQ(clipboard_->set_text("still here"), "");
    // Answering one request must not use the text up, so it is read three times in a row.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_clipboard_externally(), "still here");
}

TEST_F(ClipboardTextX11, ClipboardManagerKeepsOurTextWhenWeGo) {
    test::ChildProcess manager({test::helper_program("tw_x11_text_field").string(), "--manager"});
    ASSERT_TRUE(manager.wait_for_output("MANAGING\n", 30s));
    ASSERT_EQ(clipboard_->set_text("Grüße 👋 kept"), "");
    clipboard_.reset();  // the process ends, say
    EXPECT_TRUE(manager.wait_for_output("SAVED " + test::to_hex("Grüße 👋 kept") + "\n", 30s)) << manager.output();
}

TEST(ClipboardTextWithoutDisplay, FailsWithAReason) {
    // Uses plain TEST, since the fixture would demand the very display that is taken away here.
    test::ScopedEnv env{{"DISPLAY", std::nullopt}};
    auto clipboard = create_clipboard_text();
    EXPECT_NE(clipboard->set_text("x").find("DISPLAY is not set"), std::string::npos);
    EXPECT_EQ(clipboard->get_text(), std::nullopt);
}

}  // namespace
}  // namespace tellwise::platform
