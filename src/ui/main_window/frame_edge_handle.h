#pragma once
// A thin strip along one edge of the default window that resizes it: a
// left-button drag moves that edge relative to the geometry at the press,
// one step at a time while the window stays at or above its minimum size.
// It turns green while the mouse is over it. User-interface thread only.
#include <QRect>
#include <QWidget>
#include <optional>

#include "ui/main_window/window_geometry.h"

namespace tellwise {

class FrameEdgeHandle : public QWidget {
    Q_OBJECT

public:
    // `edge` is LEFT, RIGHT, TOP or BOTTOM.
    FrameEdgeHandle(window_geometry::Edge edge, QWidget* window);
    ~FrameEdgeHandle() override;

    window_geometry::Edge edge() const { return edge_; }
    bool is_hovered() const { return hovered_; }

    // The window geometry a drag by `delta` from the press gives.
    QRect dragged_geometry(const QRect& at_press, QPoint delta) const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    window_geometry::Edge edge_;
    bool hovered_ = false;
    std::optional<QPoint> press_global_;
    QRect press_geometry_;
};

}  // namespace tellwise
