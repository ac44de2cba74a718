/*
 * Turns window sizes, mouse points and sidebar states into sizes, rectangles, edge zones and
 * cursors, from the arguments and the constants alone. For a drag, edge_zone() names the edge, the
 * moves_ functions split a corner into its two sides, and resized_geometry() shifts those sides. A
 * sidebar's width enters the minimum width, the child layout and the geometry after opening or
 * closing; the three must count it alike, or the card changes width when a sidebar opens.
 */
#include "ui/main_window/window_geometry.h"

#include <algorithm>

namespace tellwise::window_geometry {

// Width follows from the height after clamping, not from the screen's width. An available height
// of 1040 gives 676 and a width of 439. One of 768 gives 499, raised to 620, and a width of 403,
// so a low screen still gets the minimum height.
QSize initial_window_size(std::optional<QSize> available) {
    if (!available || available->isEmpty()) return {NO_SCREEN_WIDTH, NO_SCREEN_HEIGHT};
    const int height = std::clamp(static_cast<int>(0.65 * available->height()), MIN_HEIGHT, MAX_INITIAL_HEIGHT);
    const int width = std::clamp(static_cast<int>(0.65 * height), MIN_WIDTH, MAX_INITIAL_WIDTH);
    return {width, height};
}

QPoint centred_position(const QRect& available, const QSize& window) {
    // Floor division: a window larger than the area sits half out on both sides.
    auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // For a difference of -5 half() gives -3, where plain division would give -2. Adding the
    // area's own origin keeps the result right on a screen that does not start at 0, 0.
    return {available.x() + half(available.width() - window.width()),
            available.y() + half(available.height() - window.height())};
}

const char* edge_name(Edge edge) {
    switch (edge) {
        case Edge::LEFT:
            return "left";
        case Edge::RIGHT:
            return "right";
        case Edge::TOP:
            return "top";
        case Edge::BOTTOM:
            return "bottom";
        case Edge::TOP_LEFT:
            return "top-left";
        case Edge::TOP_RIGHT:
            return "top-right";
        case Edge::BOTTOM_LEFT:
            return "bottom-left";
        case Edge::BOTTOM_RIGHT:
            return "bottom-right";
        case Edge::NONE:
            break;
    }
    return "none";
}

bool moves_left(Edge e) {
    return e == Edge::LEFT || e == Edge::TOP_LEFT || e == Edge::BOTTOM_LEFT;
}
bool moves_right(Edge e) {
    return e == Edge::RIGHT || e == Edge::TOP_RIGHT || e == Edge::BOTTOM_RIGHT;
}
bool moves_top(Edge e) {
    return e == Edge::TOP || e == Edge::TOP_LEFT || e == Edge::TOP_RIGHT;
}
bool moves_bottom(Edge e) {
    return e == Edge::BOTTOM || e == Edge::BOTTOM_LEFT || e == Edge::BOTTOM_RIGHT;
}

// Corners are tested first because a point in one also passes the tests for both of its sides.
// With a width of 400 and a margin of 8, left is x below 8 and right is x above 392. Points
// outside the window count too: a negative x is still left.
Edge edge_zone(QPoint p, QSize window, int margin) {
    const int x = p.x(), y = p.y(), w = window.width(), h = window.height();
    const bool left = x<margin, right = x> w - margin, top = y<margin, bottom = y> h - margin;
    if (left && top) return Edge::TOP_LEFT;
    if (right && top) return Edge::TOP_RIGHT;
    if (left && bottom) return Edge::BOTTOM_LEFT;
    if (right && bottom) return Edge::BOTTOM_RIGHT;
    if (left) return Edge::LEFT;
    if (right) return Edge::RIGHT;
    if (top) return Edge::TOP;
    if (bottom) return Edge::BOTTOM;
    return Edge::NONE;
}

Qt::CursorShape edge_cursor(Edge edge) {
    switch (edge) {
        case Edge::LEFT:
        case Edge::RIGHT:
            return Qt::SizeHorCursor;
        case Edge::TOP:
        case Edge::BOTTOM:
            return Qt::SizeVerCursor;
        case Edge::TOP_LEFT:
        case Edge::BOTTOM_RIGHT:
            return Qt::SizeFDiagCursor;
        case Edge::TOP_RIGHT:
        case Edge::BOTTOM_LEFT:
            return Qt::SizeBDiagCursor;
        case Edge::NONE:
            break;
    }
    return Qt::ArrowCursor;
}

// Side strips stop m short of both ends, while corners are squares of 2m. With m = 6 in a 439 x
// 676 window, the right strip is 6 x 664 at x 433 and a corner is 12 x 12.
QRect edge_highlight_rect(Edge edge, QSize window, int m) {
    const int w = window.width(), h = window.height();
    switch (edge) {
        case Edge::LEFT:
            return {0, m, m, h - 2 * m};
        case Edge::RIGHT:
            return {w - m, m, m, h - 2 * m};
        case Edge::TOP:
            return {m, 0, w - 2 * m, m};
        case Edge::BOTTOM:
            return {m, h - m, w - 2 * m, m};
        case Edge::TOP_LEFT:
            return {0, 0, 2 * m, 2 * m};
        case Edge::TOP_RIGHT:
            return {w - 2 * m, 0, 2 * m, 2 * m};
        case Edge::BOTTOM_LEFT:
            return {0, h - 2 * m, 2 * m, 2 * m};
        case Edge::BOTTOM_RIGHT:
            return {w - 2 * m, h - 2 * m, 2 * m, 2 * m};
        case Edge::NONE:
            break;
    }
    return {};
}

// A closed sidebar keeps its width in the state but does not count here. With the default widths
// the minimum is 680 with the history open and 920 with both.
int minimum_window_width(const SidebarState& s) {
    return MIN_WIDTH + (s.history_open ? s.history_width : 0) + (s.settings_open ? s.settings_width : 0);
}

// At a history width of 280 the edge lies at x 284, so x from 281 to 287 matches.
bool in_history_edge_zone(QPoint p, QSize window, const SidebarState& s) {
    if (!s.history_open) return false;
    const int edge = FRAME_INSET + s.history_width;
    return std::abs(p.x() - edge) <= HISTORY_EDGE_TOLERANCE && p.y() > FRAME_INSET &&
           p.y() < window.height() - FRAME_INSET;
}

// Looks at y alone. The topmost pixels also belong to edge_zone(), so the caller decides which of
// the two goes first.
bool in_drag_zone(QPoint p) {
    return p.y() >= 0 && p.y() < DRAG_ZONE_HEIGHT;
}

int clamp_history_width(int width) {
    return std::clamp(width, HISTORY_MIN_WIDTH, HISTORY_MAX_WIDTH);
}

int clamp_settings_width(int width) {
    return std::clamp(width, SETTINGS_MIN_WIDTH, SETTINGS_MAX_WIDTH);
}

// Places the children inside the 4 px inset. A 719 x 676 window with a 280 px history gives the
// sidebar x 4 to 283 and the card x 284 with a width of 431, the same card width as in a 439 px
// window without sidebars. Only the card gives way when space runs out; the sidebars keep their
// widths.
ChildLayout layout_children(QSize window, const SidebarState& s) {
    ChildLayout out;
    const int cw = window.width() - 2 * FRAME_INSET;
    const int ch = window.height() - 2 * FRAME_INSET;
    const int history = s.history_open ? s.history_width : 0;
    const int settings = s.settings_open ? s.settings_width : 0;
    if (s.history_open) out.history = QRect(FRAME_INSET, FRAME_INSET, history, ch);
    if (s.settings_open) out.settings = QRect(window.width() - FRAME_INSET - settings, FRAME_INSET, settings, ch);
    // A window shrunk below its minimum by someone else (a window manager
    // that ignores size hints) squeezes the card, never past nothing.
    out.main = QRect(FRAME_INSET + history, FRAME_INSET, std::max(0, cw - history - settings), std::max(0, ch));
    if (s.history_open)
        out.history_handle =
            QRect(FRAME_INSET + history - SIDEBAR_HANDLE_WIDTH / 2, FRAME_INSET, SIDEBAR_HANDLE_WIDTH, ch);
    // Like the history handle, centred on the sidebar's inner edge, so half of it lies over the
    // card.
    if (s.settings_open)
        out.settings_handle = QRect(window.width() - FRAME_INSET - settings - SIDEBAR_HANDLE_WIDTH / 2, FRAME_INSET,
                                    SIDEBAR_HANDLE_WIDTH, ch);
    out.corners = {s.history_open, s.settings_open};
    return out;
}

// The strips start 8 px from the corners and so leave those free. In a 439 x 676 window the top
// one is 423 x 6 and the right one 8 x 660.
EdgeHandleRects edge_handle_rects(QSize window) {
    const int w = window.width(), h = window.height();
    const int v = EDGE_HANDLE_THICKNESS_VERTICAL, side = EDGE_HANDLE_THICKNESS_SIDE;
    return {QRect(8, 0, w - 16, v), QRect(8, h - v, w - 16, v), QRect(0, 8, side, h - 16),
            QRect(w - side, 8, side, h - 16)};
}

// A step that would go below the minimum is dropped whole, not shortened: at width 439 and minimum
// 400, dragging the left edge by 39 gives 400, by 50 changes nothing. Both axes of a corner are
// checked separately, so one can move while the other stays. The opposite side keeps its place.
QRect resized_geometry(const QRect& geometry, Edge edge, QPoint delta, QSize minimum) {
    QRect g = geometry;
    if (moves_left(edge) && g.width() - delta.x() >= minimum.width()) g.setLeft(g.left() + delta.x());
    if (moves_right(edge) && g.width() + delta.x() >= minimum.width()) g.setRight(g.right() + delta.x());
    if (moves_top(edge) && g.height() - delta.y() >= minimum.height()) g.setTop(g.top() + delta.y());
    if (moves_bottom(edge) && g.height() + delta.y() >= minimum.height()) g.setBottom(g.bottom() + delta.y());
    return g;
}

// Moves x by the same amount as the width, so the right edge, and with it the card, stays put on
// screen: x 740 and width 439 become 460 and 719. Closing undoes this exactly if it is given the
// same width.
QRect geometry_with_history(const QRect& g, bool open, int width) {
    return open ? QRect(g.x() - width, g.y(), g.width() + width, g.height())
                : QRect(g.x() + width, g.y(), g.width() - width, g.height());
}

QRect geometry_with_settings(const QRect& g, bool open, int width) {
    return open ? QRect(g.x(), g.y(), g.width() + width, g.height())
                : QRect(g.x(), g.y(), g.width() - width, g.height());
}

}  // namespace tellwise::window_geometry
