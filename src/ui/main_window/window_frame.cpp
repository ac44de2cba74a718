/*
 * Gives a frameless window its move, resize and hover behaviour by filtering its mouse events. A
 * left press picks one kind of drag from the zone it hits, moves carry that drag out, and the
 * release clears it; without the button, moves only update the cursor and the hovered edge. Window
 * and sidebar facts come in through the hooks, of which sidebars is called unchecked and must be
 * set.
 */
#include "ui/main_window/window_frame.h"

#include <QMouseEvent>
#include <QWidget>

namespace tellwise {

using window_geometry::Edge;

WindowFrame::WindowFrame(QWidget& window, Hooks hooks) : QObject(&window), window_(window), hooks_(std::move(hooks)) {
    // Without tracking Qt sends moves only while a button is held, and the hover cursor would not
    // follow the mouse.
    window_.setMouseTracking(true);
    window_.installEventFilter(this);
}

WindowFrame::~WindowFrame() {
    window_.removeEventFilter(this);
}

void WindowFrame::set_hover(Edge edge, Qt::CursorShape cursor) {
    if (cursor == Qt::ArrowCursor)
        window_.unsetCursor();
    else
        window_.setCursor(cursor);
    if (hooks_.hovered) hooks_.hovered(edge);
}

void WindowFrame::press(QPoint local, QPoint global) {
    const window_geometry::SidebarState s = hooks_.sidebars();
    // Tested first, so where the history edge zone overlaps another zone, the sidebar drag wins;
    // after that a resize wins over a move.
    if (window_geometry::in_history_edge_zone(local, window_.size(), s)) {
        history_drag_ = true;
        history_start_x_ = global.x();
        history_start_width_ = s.history_width;
        return;
    }
    const Edge edge = window_geometry::edge_zone(local, window_.size());
    if (edge != Edge::NONE) {
        resize_edge_ = edge;
        origin_ = global;
        return;
    }
    if (window_geometry::in_drag_zone(local)) {
        moving_ = true;
        // Local here, global for a resize. Moving to global minus this point keeps the grabbed
        // spot under the mouse: grabbed at (100, 10) with the mouse at (500, 300), the window goes
        // to (400, 290).
        origin_ = local;
    }
}

void WindowFrame::move(QPoint local, QPoint global, bool left_button) {
    if (!left_button) {
        if (window_geometry::in_history_edge_zone(local, window_.size(), hooks_.sidebars())) {
            set_hover(Edge::NONE, Qt::SizeHorCursor);
            return;
        }
        const Edge edge = window_geometry::edge_zone(local, window_.size());
        set_hover(edge, window_geometry::edge_cursor(edge));
        return;
    }
    if (history_drag_) {
        if (hooks_.set_history_width)
            hooks_.set_history_width(
                window_geometry::clamp_history_width(history_start_width_ + global.x() - history_start_x_));
        return;
    }
    if (resize_edge_ != Edge::NONE && origin_) {
        const QRect next = window_geometry::resized_geometry(window_.geometry(), resize_edge_, global - *origin_,
                                                             window_.minimumSize());
        if (next != window_.geometry()) window_.setGeometry(next);
        // geometry() already holds the earlier steps, so the next distance must count from this
        // event and not from the press.
        origin_ = global;
        return;
    }
    if (moving_ && origin_) window_.move(global - *origin_);
}

void WindowFrame::release() {
    origin_.reset();
    resize_edge_ = Edge::NONE;
    moving_ = false;
    history_drag_ = false;
    set_hover(Edge::NONE, Qt::ArrowCursor);
}

void WindowFrame::leave() {
    // origin_ covers moving and resizing; the history drag does not set it and needs its own test.
    if (origin_ || history_drag_) return;  // a drag in progress keeps its cursor
    set_hover(Edge::NONE, Qt::ArrowCursor);
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            press(e->position().toPoint(), e->globalPosition().toPoint());
            // A press that starts a drag is consumed here; any other still reaches the window.
            return is_moving() || is_resizing() || is_dragging_history_edge();
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Uses buttons(), the held ones, because button() names none for a move event.
            move(e->position().toPoint(), e->globalPosition().toPoint(), e->buttons() & Qt::LeftButton);
            return false;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) release();
            return false;
        case QEvent::Leave:
            leave();
            return false;
        default:
            return false;
    }
}

}  // namespace tellwise
