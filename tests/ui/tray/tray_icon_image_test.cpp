// The tray icon's picture and colours, without a display.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/tray/tray_icon_image.h"

namespace tellwise::test {
namespace {

using Pixel = std::vector<std::uint8_t>;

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
    // Four bytes per pixel make 64 x 64 x 4 = 16384. These are ASSERTs because the probes below
    // reach row 63 and mean nothing on a picture of another size.
    ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);
    // The expected ink is the hex pairs of the argument at full alpha.
    const Pixel ink{0x66, 0x7e, 0xea, 255};
    const Pixel clear{0, 0, 0, 0};
    struct Spot {
        const char* what;
        int x, y;
        bool inked;
    };
    // Inked and clear spots sit on both sides of an edge, which pins the shape to a few pixels: on
    // row 20 the head is inked at x 21 and clear at x 18, on row 58 the foot is inked at x 42 and
    // clear at x 43.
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
        // Whole pixels are compared, so a half-transparent, softened edge on a probed spot fails
        // too.
        EXPECT_EQ(image.at(spot.x, spot.y), spot.inked ? ink : clear)
            << spot.what << " (" << spot.x << ", " << spot.y << ")";
    }
}

TEST(TrayIcon, OnlyHexColoursAreAccepted) {
    // Covers a missing hash, five and seven digits, non-hex letters and a colour name.
    for (const char* bad : {"", "666666", "#66666", "#6666666", "#gg0000", "red"})
        EXPECT_THROW(draw_tray_icon(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace tellwise::test
