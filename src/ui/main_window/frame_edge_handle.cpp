/*
 * Turns a left-button drag on a strip into a new geometry for the whole window. The press stores
 * the mouse position and the window's geometry, and each move computes the next geometry from
 * those two rather than from the previous move, so rounding and refused steps never add up. The
 * release drops the stored position, which ends the drag. Enter and leave only switch the green
 * fill that paintEvent() draws.
 */
#include "ui/main_window/frame_edge_handle.h"

#include <QMouseEvent>
#include <QPainter>

namespace tellwise {

using window_geometry::Edge;

namespace {
// 40 % green while hovered: the same green as the window's edge highlight.
const QColor HOVER_GREEN(34, 197, 94, 102);
}  // namespace

FrameEdgeHandle::FrameEdgeHandle(Edge edge, QWidget* window) : QWidget(window), edge_(edge) {
    setObjectName(QStringLiteral("edgeHandle-%1").arg(QLatin1String(window_geometry::edge_name(edge))));
    setAttribute(Qt::WA_TranslucentBackground, true);
    setCursor(window_geometry::edge_cursor(edge));
}

FrameEdgeHandle::~FrameEdgeHandle() = default;

// A step that would go below the minimum is refused whole, not clamped: with height 600 at the
// press and a minimum of 400, a TOP delta of 150 gives 450, while 250 would give 350 and returns
// g0 unchanged. setTop() and setLeft() keep the opposite edge in place.
QRect FrameEdgeHandle::dragged_geometry(const QRect& g0, QPoint delta) const {
    const QSize minimum = window() ? window()->minimumSize() : QSize(0, 0);
    QRect g = g0;
    switch (edge_) {
        case Edge::TOP:
            if (g0.height() - delta.y() >= minimum.height()) g.setTop(g0.top() + delta.y());
            break;
        case Edge::BOTTOM:
            if (g0.height() + delta.y() >= minimum.height()) g.setHeight(g0.height() + delta.y());
            break;
        case Edge::LEFT:
            if (g0.width() - delta.x() >= minimum.width()) g.setLeft(g0.left() + delta.x());
            break;
        case Edge::RIGHT:
            if (g0.width() + delta.x() >= minimum.width()) g.setWidth(g0.width() + delta.x());
            break;
        default:
            break;
    }
    return g;
}

void FrameEdgeHandle::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void FrameEdgeHandle::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void FrameEdgeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    // Global coordinates, because the strip moves with the window during the drag and local ones
    // would shift under the mouse.
    press_global_ = event->globalPosition().toPoint();
    press_geometry_ = window()->geometry();
}

void FrameEdgeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!press_global_ || !(event->buttons() & Qt::LeftButton)) return;
    const QRect next = dragged_geometry(press_geometry_, event->globalPosition().toPoint() - *press_global_);
    // The geometry at the press is also what a refused step returns; applying it would make the
    // window jump back to its old size when the mouse passes the minimum.
    if (next != press_geometry_ && next != window()->geometry()) window()->setGeometry(next);
}

void FrameEdgeHandle::mouseReleaseEvent(QMouseEvent*) {
    press_global_.reset();
}

void FrameEdgeHandle::paintEvent(QPaintEvent*) {
    if (!hovered_) return;
    QPainter p(this);
    p.fillRect(rect(), HOVER_GREEN);
}

}  // namespace tellwise
