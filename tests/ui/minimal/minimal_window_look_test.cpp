// What the minimal window shows for a state and a level, without a display.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/minimal/minimal_window_look.h"

namespace tellwise::test {
namespace {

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

// The width is level * 3200 cut at 320, so 0.05 gives 160, and from 0.1 upwards the bar is full.
// The colour changes strictly above 0.01: the level 0.01 itself keeps the quiet colour.
INSTANTIATE_TEST_SUITE_P(Levels, LevelMeter,
                         ::testing::Values(LevelCase{"silence", 0.0, 0, "#667eea"},
                                           LevelCase{"whisper", 0.005, 16, "#667eea"},
                                           LevelCase{"threshold_is_not_above", 0.01, 32, "#667eea"},
                                           LevelCase{"speech", 0.05, 160, "#14b8a6"},
                                           LevelCase{"full_scale_is_cut", 0.2, 320, "#14b8a6"},
                                           LevelCase{"clipping", 1.0, 320, "#14b8a6"}),
                         [](const auto& info) { return info.param.name; });

// An empty block must give 0 and not divide by its count. The signed samples would average to 0;
// their absolute values give 0.8 / 4 = 0.2. The tolerance is there because 0.1f and 0.3f are not
// exact.
TEST(LevelMeterLevel, IsTheMeanOfAbsoluteSamples) {
    EXPECT_DOUBLE_EQ(block_level({}), 0.0);
    EXPECT_NEAR(block_level({0.1f, -0.1f, 0.3f, -0.3f}), 0.2, 1e-7);
}

struct StatusCase {
    std::string name;
    // The last field is the message; the error row shows it after "Error: ".
    DictationEvent event;
    std::string dot;
    std::string text;
    std::string button;
};
TELLWISE_PRINT_ROW_BY_NAME(StatusCase)

class MinimalStatus : public ::testing::TestWithParam<StatusCase> {};

// The button takes the accent colour just while listening. An error turns the dot red but leaves
// the button as it is when idle, since the next press starts again.
TEST_P(MinimalStatus, DotTextAndButtonFollowTheState) {
    const StatusLook look = status_look(GetParam().event);
    EXPECT_EQ(look.dot_colour, GetParam().dot);
    EXPECT_EQ(look.text, GetParam().text);
    EXPECT_EQ(look.button_colour, GetParam().button);
}

INSTANTIATE_TEST_SUITE_P(
    States, MinimalStatus,
    ::testing::Values(
        StatusCase{"idle", {DictationState::IDLE, {}, 0.0, {}}, "#666666", "Ready - Press button or Ctrl+Shift+V", "#16213e"},
        StatusCase{"listening", {DictationState::LISTENING, {}, 0.0, {}}, "#667eea", "Listening... Speak now!", "#667eea"},
        StatusCase{"processing", {DictationState::PROCESSING, {}, 0.0, {}}, "#14b8a6", "Processing...", "#16213e"},
        StatusCase{"error", {DictationState::ERROR, {}, 0.0, "Microphone disconnected"}, "#ef4444",
                   "Error: Microphone disconnected", "#16213e"}),
    [](const auto& info) { return info.param.name; });

// Default stats read as zeros, and seconds are rounded, not cut: 12.46 shows as 12.5.
TEST(MinimalStats, CountAndSecondsToOneDecimal) {
    EXPECT_EQ(stats_text({}), "Transcriptions: 0 | Audio: 0.0s");
    EXPECT_EQ(stats_text({3, 12.46}), "Transcriptions: 3 | Audio: 12.5s");
}

}  // namespace
}  // namespace tellwise::test
