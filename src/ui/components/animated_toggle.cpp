/*
 * Draws a switch and keeps its state apart from the knob's position: the state flips at once,
 * while a property animation moves the knob after it. Clicks and callers both go through
 * setChecked(), which emits the signal.
 */
#include "ui/components/animated_toggle.h"

#include <QMouseEvent>
#include <QPainter>

namespace tellwise {
namespace {

const QColor TRACK_ON(0x22, 0xc5, 0x5e);   // #22c55e
const QColor TRACK_OFF(0x71, 0x71, 0x7a);  // #71717a
constexpr int KNOB = 22;

}  // namespace

AnimatedToggle::AnimatedToggle(QWidget* parent, bool checked)
    : QWidget(parent), checked_(checked), position_(checked ? KNOB_ON : KNOB_OFF) {
    setFixedSize(50, 28);
    setCursor(Qt::PointingHandCursor);
    // The animation finds the property by this name, so it must match the Q_PROPERTY declaration.
    animation_ = new QPropertyAnimation(this, "circle_position", this);
    animation_->setDuration(ANIMATION_MS);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
}

AnimatedToggle::~AnimatedToggle() = default;

void AnimatedToggle::setChecked(bool checked, bool animate) {
    if (checked == checked_) return;
    checked_ = checked;
    const double target = checked ? KNOB_ON : KNOB_OFF;
    // Stopped in either case, or a glide still running would overwrite the new position. The next
    // glide starts from wherever the knob is now.
    animation_->stop();
    if (animate) {
        animation_->setStartValue(position_);
        animation_->setEndValue(target);
        animation_->start();
    } else {
        set_circle_position(target);
    }
    // Sent as the glide begins, not when it ends.
    emit toggled(checked_);
}

// Also called by the animation for each step, hence the repaint here.
void AnimatedToggle::set_circle_position(qreal position) {
    position_ = position;
    update();
}

void AnimatedToggle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setChecked(!checked_, true);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AnimatedToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked_ ? TRACK_ON : TRACK_OFF);
    painter.drawRoundedRect(QRectF(0, 0, 50, 28), 14, 14);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(position_, 3, KNOB, KNOB));
}

}  // namespace tellwise
