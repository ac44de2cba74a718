// The default window's geometry rules, without a window.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/main_window/window_geometry.h"

namespace tellwise {
namespace {

namespace wg = window_geometry;
using wg::Edge;

// One screen and the window size it should lead to. An empty `available` stands for having no
// screen, which is a separate case from a very small one and has its own fixed answer.
struct SizeRow {
    // Becomes the last part of the test's name through the lambda below, so it must be unique
    // within the table and hold just letters, digits and underscores, or GoogleTest rejects the
    // suite.
    const char* name;
    std::optional<QSize> available;
    QSize expected;
};
TELLWISE_PRINT_ROW_BY_NAME(SizeRow)

class InitialSize : public ::testing::TestWithParam<SizeRow> {};

// The expected height is 65% of the screen's height, kept between 620 and 800. The width is then
// 65% of that resulting height, with the fraction dropped.
TEST_P(InitialSize, FollowsTheScreenByTheSixtyFiveHundredthsRule) {
    EXPECT_EQ(wg::initial_window_size(GetParam().available), GetParam().expected);
}

// Height 1040 gives 676, and 676 * 0.65 = 439.4 becomes 439. Height 1400 would give 910 and is cut
// to 800; height 800 would give 520 and is raised to 620. The minimum wins over the screen: on
// 640x480 the window is still 620 high. The size without a screen does not follow the ratio, since
// 640 * 0.65 would be 416, not 420.
INSTANTIATE_TEST_SUITE_P(Screens, InitialSize,
                         ::testing::Values(SizeRow{"height_1040", QSize(1920, 1040), QSize(439, 676)},
                                           SizeRow{"height_1400", QSize(2560, 1400), QSize(520, 800)},
                                           SizeRow{"height_800", QSize(1280, 800), QSize(403, 620)},
                                           SizeRow{"tiny_screen_keeps_the_minimum", QSize(640, 480), QSize(403, 620)},
                                           SizeRow{"no_screen", std::nullopt, QSize(420, 640)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Half of the leftover space goes before the window: (1920 - 439) / 2 = 740.5 becomes 740. The
// second area does not start at the origin, so its left and top must be added to the halves, 300
// and 90.
TEST(CentredPosition, RoundsHalvesDownInsideTheArea) {
    EXPECT_EQ(wg::centred_position(QRect(0, 0, 1920, 1040), QSize(439, 676)), QPoint(740, 182));
    EXPECT_EQ(wg::centred_position(QRect(100, 50, 1001, 801), QSize(400, 620)), QPoint(100 + 300, 50 + 90));
}

struct MinimumRow {
    const char* name;
    // In order: history open, history width, settings open, settings width. A width keeps its
    // value while its sidebar is closed, so the flag decides whether it counts.
    wg::SidebarState sidebars;
    int expected;
};
TELLWISE_PRINT_ROW_BY_NAME(MinimumRow)

class MinimumWidth : public ::testing::TestWithParam<MinimumRow> {};

TEST_P(MinimumWidth, AddsTheOpenSidebarsToTheCardsMinimum) {
    const MinimumRow& row = GetParam();
    EXPECT_EQ(wg::minimum_window_width(row.sidebars), row.expected);
    // At that width the card has exactly what a window without sidebars has.
    const wg::ChildLayout l = wg::layout_children(QSize(row.expected, 700), row.sidebars);
    // Ties minimum_window_width to layout_children, so a change to one without the other fails
    // here. For "both", 920 - 280 - 240 leaves 400, and the frame's 4 pixels on either side bring
    // the card to 392.
    EXPECT_EQ(l.main.width(), wg::MIN_WIDTH - 2 * wg::FRAME_INSET);
}

// An open sidebar adds its current width, not its default: history dragged to 500 gives 900. The
// last row has wide sidebars that are both closed, and the minimum stays 400.
INSTANTIATE_TEST_SUITE_P(Sidebars, MinimumWidth,
                         ::testing::Values(MinimumRow{"none", {false, 280, false, 240}, 400},
                                           MinimumRow{"history", {true, 280, false, 240}, 680},
                                           MinimumRow{"settings", {false, 280, true, 240}, 640},
                                           MinimumRow{"both", {true, 280, true, 240}, 920},
                                           MinimumRow{"history_dragged_wide", {true, 500, false, 240}, 900},
                                           MinimumRow{"closed_widths_do_not_count", {false, 500, false, 400}, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rectangles are in window coordinates. A closed sidebar is expected as a default QRect, not as a
// zero-width strip at its place.
struct LayoutRow {
    const char* name;
    wg::SidebarState sidebars;
    QSize window;
    QRect history, main, settings;
    // The first flag goes with an open history sidebar, the second with an open settings sidebar.
    wg::CardCorners corners;
};
TELLWISE_PRINT_ROW_BY_NAME(LayoutRow)

class ChildLayoutTable : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(ChildLayoutTable, PlacesSidebarsOutsideTheCard) {
    const LayoutRow& row = GetParam();
    const wg::ChildLayout l = wg::layout_children(row.window, row.sidebars);
    EXPECT_EQ(l.history, row.history);
    EXPECT_EQ(l.main, row.main);
    EXPECT_EQ(l.settings, row.settings);
    EXPECT_EQ(l.corners, row.corners);
    EXPECT_EQ(l.history_handle.has_value(), row.sidebars.history_open);
    EXPECT_EQ(l.settings_handle.has_value(), row.sidebars.settings_open);
    // The handle straddles the seam between history and card, with its middle on the card's left
    // edge. It has to be checked for presence first, because it is empty while history is closed.
    if (l.history_handle) {
        EXPECT_EQ(l.history_handle->x() + wg::SIDEBAR_HANDLE_WIDTH / 2, row.main.x());
    }
}

// The frame takes 4 pixels per side, so 676 leaves 668. In "both", history ends at 284, the card
// at 715 and settings at 955, 4 short of 959. In "squeezed", settings is placed from the right
// edge, 600 - 4 - 400 = 196, and so overlaps history, while the card's 600 - 8 - 900 = -308 is
// held at 0.
INSTANTIATE_TEST_SUITE_P(
    Sidebars, ChildLayoutTable,
    ::testing::Values(LayoutRow{"none", {}, QSize(439, 676), QRect(), QRect(4, 4, 431, 668), QRect(), {false, false}},
                      LayoutRow{"history",
                                {true, 280, false, 240},
                                QSize(719, 676),
                                QRect(4, 4, 280, 668),
                                QRect(284, 4, 431, 668),
                                QRect(),
                                {true, false}},
                      LayoutRow{"settings",
                                {false, 280, true, 240},
                                QSize(679, 676),
                                QRect(),
                                QRect(4, 4, 431, 668),
                                QRect(435, 4, 240, 668),
                                {false, true}},
                      LayoutRow{"both",
                                {true, 280, true, 240},
                                QSize(959, 676),
                                QRect(4, 4, 280, 668),
                                QRect(284, 4, 431, 668),
                                QRect(715, 4, 240, 668),
                                {true, true}},
                      // A window squeezed below its minimum by someone else: the card
                      // shrinks to nothing, never to a negative width.
                      LayoutRow{"squeezed",
                                {true, 500, true, 400},
                                QSize(600, 676),
                                QRect(4, 4, 500, 668),
                                QRect(504, 4, 0, 668),
                                QRect(196, 4, 400, 668),
                                {true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidebarGeometry, OpeningHistoryKeepsTheCardWhereItIsOnScreen) {
    const QRect closed(740, 182, 439, 676);
    wg::SidebarState s;
    // The layout is relative to the window, so it is moved by the window's position to compare
    // places on the screen: the card starts at 740 + 4 = 744.
    const QRect card_before = wg::layout_children(closed.size(), s).main.translated(closed.topLeft());
    s.history_open = true;
    // Opening history moves the left edge out by the sidebar's width and widens the window by as
    // much: 740 - 280 = 460 and 439 + 280 = 719. The card lands at 460 + 284 = 744 again.
    const QRect open = wg::geometry_with_history(closed, true, s.history_width);
    EXPECT_EQ(open, QRect(460, 182, 719, 676));
    EXPECT_EQ(wg::layout_children(open.size(), s).main.translated(open.topLeft()), card_before);
    // The state must change along with the geometry, since layout_children reads the open flags
    // from it. Settings grows to the right, so the window's position stays.
    s.settings_open = true;
    const QRect both = wg::geometry_with_settings(open, true, s.settings_width);
    EXPECT_EQ(wg::layout_children(both.size(), s).main.translated(both.topLeft()), card_before);
    // Closing takes back exactly what opening added, so opening and closing a sidebar does not
    // make the window drift.
    EXPECT_EQ(wg::geometry_with_history(wg::geometry_with_settings(both, false, 240), false, 280), closed);
}

struct EdgeRow {
    const char* name;
    QPoint point;
    Edge edge;
    Qt::CursorShape cursor;
};
TELLWISE_PRINT_ROW_BY_NAME(EdgeRow)

class EdgeZones : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(EdgeZones, NameTheZoneAndItsCursor) {
    const EdgeRow& row = GetParam();
    const Edge edge = wg::edge_zone(row.point, QSize(439, 676));
    EXPECT_EQ(edge, row.edge) << wg::edge_name(edge);
    EXPECT_EQ(wg::edge_cursor(edge), row.cursor);
}

// The margin is 8 pixels deep and a corner wins where two margins meet. On the left, x = 7 is
// inside and 8 is not; on the right, 439 - 8 = 431 is still outside and 432 is inside. Opposite
// corners share a diagonal cursor.
INSTANTIATE_TEST_SUITE_P(
    Window439x676, EdgeZones,
    ::testing::Values(EdgeRow{"top_left", QPoint(3, 3), Edge::TOP_LEFT, Qt::SizeFDiagCursor},
                      EdgeRow{"top_right", QPoint(435, 2), Edge::TOP_RIGHT, Qt::SizeBDiagCursor},
                      EdgeRow{"bottom_left", QPoint(1, 670), Edge::BOTTOM_LEFT, Qt::SizeBDiagCursor},
                      EdgeRow{"bottom_right_within_8", QPoint(432, 669), Edge::BOTTOM_RIGHT, Qt::SizeFDiagCursor},
                      EdgeRow{"left", QPoint(7, 300), Edge::LEFT, Qt::SizeHorCursor},
                      EdgeRow{"right", QPoint(438, 300), Edge::RIGHT, Qt::SizeHorCursor},
                      EdgeRow{"top", QPoint(200, 0), Edge::TOP, Qt::SizeVerCursor},
                      EdgeRow{"bottom", QPoint(200, 675), Edge::BOTTOM, Qt::SizeVerCursor},
                      EdgeRow{"inside_at_the_margin", QPoint(8, 8), Edge::NONE, Qt::ArrowCursor},
                      EdgeRow{"right_margin_is_exclusive", QPoint(431, 300), Edge::NONE, Qt::ArrowCursor},
                      EdgeRow{"card", QPoint(200, 300), Edge::NONE, Qt::ArrowCursor}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DragZone, IsTheTopHundredPixels) {
    EXPECT_TRUE(wg::in_drag_zone(QPoint(200, 50)));
    EXPECT_TRUE(wg::in_drag_zone(QPoint(200, 99)));
    EXPECT_FALSE(wg::in_drag_zone(QPoint(200, 100)));
    EXPECT_FALSE(wg::in_drag_zone(QPoint(200, 120)));
}

TEST(HistoryEdgeZone, OnlyWhileOpenAndWithinThreePixelsOfTheInnerEdge) {
    wg::SidebarState s{true, 300, false, 240};
    // The inner edge lies at the frame's 4 plus the width of 300, so at x = 304. The zone runs
    // from 301 to 307, both included.
    const QSize window(743, 676);
    EXPECT_TRUE(wg::in_history_edge_zone(QPoint(304, 300), window, s));
    EXPECT_TRUE(wg::in_history_edge_zone(QPoint(301, 300), window, s));
    EXPECT_TRUE(wg::in_history_edge_zone(QPoint(307, 300), window, s));
    EXPECT_FALSE(wg::in_history_edge_zone(QPoint(308, 300), window, s));
    // The sidebar covers rows 4 to 671 of this window, so y = 2 and y = 673 lie in the frame,
    // where the zone must not reach.
    EXPECT_FALSE(wg::in_history_edge_zone(QPoint(304, 2), window, s));
    EXPECT_FALSE(wg::in_history_edge_zone(QPoint(304, 673), window, s));
    s.history_open = false;
    EXPECT_FALSE(wg::in_history_edge_zone(QPoint(304, 300), window, s));
}

struct ResizeRow {
    const char* name;
    Edge edge;
    QPoint delta;
    QRect expected;
};
TELLWISE_PRINT_ROW_BY_NAME(ResizeRow)

class Resizing : public ::testing::TestWithParam<ResizeRow> {};

// The part of `delta` across a named side is ignored: dragging LEFT by (-20, 9) leaves top and
// height alone. Dragging LEFT or TOP moves the position and the size together, so the opposite
// side stays put.
TEST_P(Resizing, MovesOnlyTheNamedSidesAndStopsAtTheMinimum) {
    const QRect start(100, 100, 439, 676);
    EXPECT_EQ(wg::resized_geometry(start, GetParam().edge, GetParam().delta, QSize(400, 620)), GetParam().expected);
}

// A step that would go below the minimum is refused whole, not cut to fit: 676 - 56 = 620 is
// taken, but 676 - 57 = 619 leaves the height at 676. The axes are judged apart, so in
// "corner_one_side_stops" the width of 379 is refused while the height still grows to 686.
INSTANTIATE_TEST_SUITE_P(
    Edges, Resizing,
    ::testing::Values(ResizeRow{"bottom_down", Edge::BOTTOM, QPoint(5, 30), QRect(100, 100, 439, 706)},
                      ResizeRow{"bottom_up_to_the_minimum", Edge::BOTTOM, QPoint(0, -56), QRect(100, 100, 439, 620)},
                      ResizeRow{"bottom_up_past_the_minimum", Edge::BOTTOM, QPoint(0, -57), QRect(100, 100, 439, 676)},
                      ResizeRow{"left_outwards", Edge::LEFT, QPoint(-20, 9), QRect(80, 100, 459, 676)},
                      ResizeRow{"left_past_the_minimum", Edge::LEFT, QPoint(40, 0), QRect(100, 100, 439, 676)},
                      ResizeRow{"top_keeps_the_bottom", Edge::TOP, QPoint(0, 10), QRect(100, 110, 439, 666)},
                      ResizeRow{"right_inwards", Edge::RIGHT, QPoint(-39, 0), QRect(100, 100, 400, 676)},
                      ResizeRow{"corner_one_side_stops", Edge::BOTTOM_RIGHT, QPoint(-60, 10),
                                QRect(100, 100, 439, 686)},
                      ResizeRow{"top_left_both", Edge::TOP_LEFT, QPoint(-5, -5), QRect(95, 95, 444, 681)}),
    [](const auto& info) { return std::string(info.param.name); });

// History is held to 250..500 and settings to 200..400; a width inside its range, such as 321,
// comes back unchanged.
TEST(SidebarWidths, StayWithinTheirRanges) {
    EXPECT_EQ(wg::clamp_history_width(600), 500);
    EXPECT_EQ(wg::clamp_history_width(100), 250);
    EXPECT_EQ(wg::clamp_history_width(321), 321);
    EXPECT_EQ(wg::clamp_settings_width(450), 400);
    EXPECT_EQ(wg::clamp_settings_width(150), 200);
}

}  // namespace
}  // namespace tellwise
