// What the tray icon and the minimal window show, without a display.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/minimal_window_look.h"
#include "ui/start_banner.h"
#include "ui/tray_icon_image.h"

namespace tellwise::test {
namespace {

using Pixel = std::vector<std::uint8_t>;

// The program test looks for the idle and listening colours in screenshots of the tray, so a
// change to those two has to be made there as well.
TEST(TrayIcon, StateColoursAreTheTraysOwn) {
    EXPECT_EQ(tray_colour(DictationState::IDLE), "#666666");
    EXPECT_EQ(tray_colour(DictationState::LISTENING), "#667eea");
    EXPECT_EQ(tray_colour(DictationState::PROCESSING), "#14b8a6");
    EXPECT_EQ(tray_colour(DictationState::ERROR), "#ef4444");
}

TEST(TrayIcon, AMicrophoneOnAStandOnATransparentSquare) {
    const RgbaImage image = draw_tray_icon("#667eea");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);
    // Spots are compared byte for byte, so each must be either fully opaque in the requested
    // colour or entirely clear. A blended edge pixel would match neither.
    const Pixel ink{0x66, 0x7e, 0xea, 255};
    const Pixel clear{0, 0, 0, 0};
    // One probe of the drawing. Many come in pairs on either side of an edge and so fix its
    // position: the foot still has ink at x = 42 and none at 43. Moving a shape by a pixel can
    // therefore fail a single spot, which the message names with its coordinates.
    struct Spot {
        const char* what;
        int x, y;
        bool inked;
    };
    for (const Spot& spot : {Spot{"corner", 0, 0, false}, Spot{"head centre", 32, 20, true},
                             Spot{"head top", 32, 7, true}, Spot{"above the head", 32, 4, false},
                             Spot{"head side", 21, 20, true}, Spot{"left of the head", 18, 20, false},
                             Spot{"body", 26, 40, true}, Spot{"below the body, inside the cradle", 26, 45, false},
                             Spot{"cradle, left", 15, 43, true}, Spot{"cradle, right", 49, 43, true},
                             Spot{"no upper cradle", 15, 38, false}, Spot{"cradle bottom", 25, 51, true},
                             Spot{"pole", 32, 54, true}, Spot{"pole is 3 px", 34, 54, false},
                             Spot{"foot, left end", 22, 58, true}, Spot{"foot, right end", 42, 58, true},
                             Spot{"past the foot", 43, 58, false}, Spot{"foot is 3 px", 30, 60, false},
                             Spot{"bottom row", 32, 63, false}}) {
        EXPECT_EQ(image.at(spot.x, spot.y), spot.inked ? ink : clear)
            << spot.what << " (" << spot.x << ", " << spot.y << ")";
    }
}

TEST(TrayIcon, OnlyHexColoursAreAccepted) {
    // The accepted form is '#' and six hex digits. The entries are empty, lack the sign, have five
    // digits, have seven, contain a letter beyond f, or are a colour name.
    for (const char* bad : {"", "666666", "#66666", "#6666666", "#gg0000", "red"})
        EXPECT_THROW(draw_tray_icon(bad), std::invalid_argument) << bad;
}

// One row of the level table. The name becomes part of the test's name, so it has to be unique and
// consist of letters, digits and underscores.
struct LevelCase {
    std::string name;
    double level;
    int width;
    std::string colour;
};
TELLWISE_PRINT_ROW_BY_NAME(LevelCase)

class LevelMeter : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelMeter, BarWidthAndColourFollowTheLevel) {
    const LevelBar bar = level_bar(GetParam().level);
    EXPECT_EQ(bar.width, GetParam().width);
    EXPECT_EQ(bar.colour, GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelMeter,
                         ::testing::Values(LevelCase{"silence", 0.0, 0, "#667eea"},
                                           LevelCase{"whisper", 0.005, 16, "#667eea"},
                                           LevelCase{"threshold_is_not_above", 0.01, 32, "#667eea"},
                                           LevelCase{"speech", 0.05, 160, "#14b8a6"},
                                           LevelCase{"full_scale_is_cut", 0.2, 320, "#14b8a6"},
                                           LevelCase{"clipping", 1.0, 320, "#14b8a6"}),
                         [](const auto& info) { return info.param.name; });

TEST(LevelMeterLevel, IsTheMeanOfAbsoluteSamples) {
    // An empty block has to give zero, where a bare division by the number of samples would give 0
    // / 0.
    EXPECT_DOUBLE_EQ(block_level({}), 0.0);
    // (0.1 + 0.1 + 0.3 + 0.3) / 4 = 0.2, whereas the signed samples would cancel to zero. The
    // tolerance is there because 0.1f and 0.3f are not exact.
    EXPECT_NEAR(block_level({0.1f, -0.1f, 0.3f, -0.3f}), 0.2, 1e-7);
}

// An event and the three things the window derives from it. The button has its own column because
// it does not follow the dot: while processing, the dot changes colour but the button is back to
// its resting one.
struct StatusCase {
    std::string name;
    DictationEvent event;
    std::string dot;
    std::string text;
    std::string button;
};
TELLWISE_PRINT_ROW_BY_NAME(StatusCase)

class MinimalStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MinimalStatus, DotTextAndButtonFollowTheState) {
    const StatusLook look = status_look(GetParam().event);
    EXPECT_EQ(look.dot_colour, GetParam().dot);
    EXPECT_EQ(look.text, GetParam().text);
    EXPECT_EQ(look.button_colour, GetParam().button);
}

// The event's last field is the message, filled in the error row alone, where it appears after
// "Error: ". The window test waits for that same prefix, and the program test finds the idle dot
// and the resting button by the colours given here.
INSTANTIATE_TEST_SUITE_P(
    States, MinimalStatus,
    ::testing::Values(
        StatusCase{"idle", {DictationState::IDLE, {}, 0.0, {}}, "#666666", "Ready - Press button or Ctrl+Shift+V", "#16213e"},
        StatusCase{"listening", {DictationState::LISTENING, {}, 0.0, {}}, "#667eea", "Listening... Speak now!", "#667eea"},
        StatusCase{"processing", {DictationState::PROCESSING, {}, 0.0, {}}, "#14b8a6", "Processing...", "#16213e"},
        StatusCase{"error", {DictationState::ERROR, {}, 0.0, "Microphone disconnected"}, "#ef4444",
                   "Error: Microphone disconnected", "#16213e"}),
    [](const auto& info) { return info.param.name; });

TEST(MinimalStats, CountAndSecondsToOneDecimal) {
    EXPECT_EQ(stats_text({}), "Transcriptions: 0 | Audio: 0.0s");
    // 12.46 becomes 12.5, so the seconds are rounded; cutting them off would show 12.4. The line
    // above shows that zero keeps its decimal too.
    EXPECT_EQ(stats_text({3, 12.46}), "Transcriptions: 3 | Audio: 12.5s");
}

TEST(StartBanner, NamesTheMakerAndTheSlogan) {
    const std::string banner = start_banner();
    EXPECT_NE(banner.find("by Bravik"), std::string::npos);
    EXPECT_NE(banner.find("Speak. Type. Done."), std::string::npos);
    // Only the two phrases and a minimum height are fixed, so the shapes of the letters can change
    // without touching this test.
    EXPECT_GE(split_lines(banner).size(), 8u) << "block letters take several lines";
}

}  // namespace
}  // namespace tellwise::test
