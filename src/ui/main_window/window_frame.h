#pragma once
// The default window's own frame behaviour, for a frameless window: resizing
// from the edge zones, moving by the top area, dragging the history
// sidebar's inner edge, and the hover cursor and highlight that go with
// them. It watches the window's mouse events (an event filter) and changes
// only the window's geometry; what the window shows of it (the highlight)
// and the history width go through Hooks.
//
//   WindowFrame frame(*this, {.sidebars = [this] { return sidebars_; },
//                             .set_history_width = [this](int w) { ... },
//                             .hovered = [this](Edge e) { overlay_->set_hovered(e); }});
//
// User-interface thread only.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <functional>
#include <optional>

#include "ui/main_window/window_geometry.h"

class QWidget;

namespace tellwise {

class WindowFrame : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<window_geometry::SidebarState()> sidebars;
        std::function<void(int width)> set_history_width;
        std::function<void(window_geometry::Edge edge)> hovered;
    };

    WindowFrame(QWidget& window, Hooks hooks);
    ~WindowFrame() override;

    // What the mouse does, in window (local) and screen (global)
    // coordinates; the event filter calls these, tests may too.
    void press(QPoint local, QPoint global);
    void move(QPoint local, QPoint global, bool left_button);
    void release();
    void leave();

    bool is_moving() const { return moving_; }
    bool is_resizing() const { return resize_edge_ != window_geometry::Edge::NONE; }
    bool is_dragging_history_edge() const { return history_drag_; }
    window_geometry::Edge resize_edge() const { return resize_edge_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_hover(window_geometry::Edge edge, Qt::CursorShape cursor);

    QWidget& window_;
    Hooks hooks_;
    std::optional<QPoint> origin_;  // global point (resize) or offset in the window (move)
    window_geometry::Edge resize_edge_ = window_geometry::Edge::NONE;
    bool moving_ = false;
    bool history_drag_ = false;
    int history_start_x_ = 0;
    int history_start_width_ = 0;
};

}  // namespace tellwise
