/*
 * Turns a left-button drag into signals: the press stores its global x, and later moves report the
 * whole distance from there until a release clears it.
 */
#include "ui/main_window/sidebar_resize_handle.h"

#include <QMouseEvent>

namespace tellwise {

SidebarResizeHandle::SidebarResizeHandle(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    setCursor(Qt::SizeHorCursor);
    hide();
}

SidebarResizeHandle::~SidebarResizeHandle() = default;

void SidebarResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    // Global, because the strip itself moves during the drag: pressed at 600 and now at 640
    // reports 40.
    press_x_ = qRound(event->globalPosition().x());
    emit drag_started();
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (press_x_ && (event->buttons() & Qt::LeftButton)) emit dragged(qRound(event->globalPosition().x()) - *press_x_);
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    press_x_.reset();
}

}  // namespace tellwise
