#pragma once
// The default window's geometry rules as plain functions: its first size on
// a screen, where its edges can be grabbed, how far it may shrink, where the
// card and the sidebars go. The window and its frame only apply what these
// return, so the rules are tested without a window.
//
//   QSize size = window_geometry::initial_window_size(screen->availableGeometry().size());
//   ChildLayout l = window_geometry::layout_children(window->size(), sidebars);
//   main_container->setGeometry(l.main);
//
// Pure functions; any thread.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <optional>

namespace tellwise::window_geometry {

inline constexpr int FRAME_INSET = 4;
inline constexpr int RESIZE_MARGIN = 8;
inline constexpr int HIGHLIGHT_MARGIN = 6;
inline constexpr int EDGE_HANDLE_THICKNESS_VERTICAL = 6;  // top and bottom handles
inline constexpr int EDGE_HANDLE_THICKNESS_SIDE = 8;      // left and right handles
inline constexpr int SIDEBAR_HANDLE_WIDTH = 8;
inline constexpr int HISTORY_EDGE_TOLERANCE = 3;
inline constexpr int DRAG_ZONE_HEIGHT = 100;

inline constexpr int HISTORY_WIDTH = 280;
inline constexpr int HISTORY_MIN_WIDTH = 250;
inline constexpr int HISTORY_MAX_WIDTH = 500;
inline constexpr int SETTINGS_WIDTH = 240;
inline constexpr int SETTINGS_MIN_WIDTH = 200;
inline constexpr int SETTINGS_MAX_WIDTH = 400;

inline constexpr int MIN_WIDTH = 400;
inline constexpr int MIN_HEIGHT = 620;
inline constexpr int MAX_INITIAL_WIDTH = 520;
inline constexpr int MAX_INITIAL_HEIGHT = 800;
inline constexpr int NO_SCREEN_WIDTH = 420;
inline constexpr int NO_SCREEN_HEIGHT = 640;

// Height: the whole part of 0.65 x the available height within 620..800;
// width: the whole part of 0.65 x that height within 400..520. Without a
// screen 420 x 640.
QSize initial_window_size(std::optional<QSize> available);
// Centred in the available area, halves rounded down.
QPoint centred_position(const QRect& available, const QSize& window);

enum class Edge { NONE, LEFT, RIGHT, TOP, BOTTOM, TOP_LEFT, TOP_RIGHT, BOTTOM_LEFT, BOTTOM_RIGHT };
const char* edge_name(Edge edge);  // "left", "top-right", ...; "none"
bool moves_left(Edge edge);
bool moves_right(Edge edge);
bool moves_top(Edge edge);
bool moves_bottom(Edge edge);

// Which edge zone of a window of `window` size the point lies in.
Edge edge_zone(QPoint point, QSize window, int margin = RESIZE_MARGIN);
Qt::CursorShape edge_cursor(Edge edge);  // ArrowCursor for NONE
// The green highlight of a hovered edge in window coordinates (empty for
// NONE), and whether it is a corner (drawn with the window radius).
QRect edge_highlight_rect(Edge edge, QSize window, int margin = HIGHLIGHT_MARGIN);

struct SidebarState {
    bool history_open = false;
    int history_width = HISTORY_WIDTH;
    bool settings_open = false;
    int settings_width = SETTINGS_WIDTH;
};

// The window never gets narrower than 400 px plus the open sidebars, so the
// card keeps at least the width of a window without sidebars.
int minimum_window_width(const SidebarState& s);
inline QSize minimum_window_size(const SidebarState& s) {
    return {minimum_window_width(s), MIN_HEIGHT};
}

// Within 3 px of the history sidebar's inner edge, inside the content
// height; only while the sidebar is open.
bool in_history_edge_zone(QPoint point, QSize window, const SidebarState& s);
// A press here moves the window (the top 100 px).
bool in_drag_zone(QPoint point);

int clamp_history_width(int width);
int clamp_settings_width(int width);

struct CardCorners {
    bool left_square = false;   // the corners next to an open history sidebar
    bool right_square = false;  // the corners next to an open settings sidebar
    bool operator==(const CardCorners&) const = default;
};

struct ChildLayout {
    QRect history;                        // empty when closed
    QRect main;                           // the card area: never narrower than 0
    QRect settings;                       // empty when closed
    std::optional<QRect> history_handle;  // set while the sidebar is open
    std::optional<QRect> settings_handle;
    CardCorners corners;
};
ChildLayout layout_children(QSize window, const SidebarState& s);

// The four thin edge handles: top, bottom, left, right.
struct EdgeHandleRects {
    QRect top, bottom, left, right;
};
EdgeHandleRects edge_handle_rects(QSize window);

// The window geometry after dragging `edge` by `delta`: each side named by
// the edge moves only when the resulting width (left, right) or height (top,
// bottom) stays at or above `minimum`.
QRect resized_geometry(const QRect& geometry, Edge edge, QPoint delta, QSize minimum);

// Opening a sidebar widens the window on its side by its width; closing
// narrows it by the width it has then.
QRect geometry_with_history(const QRect& geometry, bool open, int history_width);
QRect geometry_with_settings(const QRect& geometry, bool open, int settings_width);

}  // namespace tellwise::window_geometry
