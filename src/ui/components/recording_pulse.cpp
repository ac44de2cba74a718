/*
 * Runs two animations side by side, one on the radius and one on the opacity, through setters that
 * store the value and schedule a repaint. trigger_pulse shows the widget and restarts both.
 * paintEvent draws the current disc, and the end of the opacity animation hides the widget.
 */
#include "ui/components/recording_pulse.h"

#include <QPainter>

#include "ui/theme/styles.h"

namespace tellwise {

RecordingPulse::RecordingPulse(QWidget* parent, const QString& color)
    : QWidget(parent), color_(theme_qcolor(color.toStdString())) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_TranslucentBackground, true);

    // The animation finds its setter by this string, so it must match the Q_PROPERTY name.
    radius_animation_ = new QPropertyAnimation(this, "pulse_radius", this);
    radius_animation_->setDuration(PULSE_MS);
    radius_animation_->setStartValue(RADIUS_FROM);
    radius_animation_->setEndValue(RADIUS_TO);
    radius_animation_->setEasingCurve(QEasingCurve::OutCubic);

    opacity_animation_ = new QPropertyAnimation(this, "pulse_opacity", this);
    opacity_animation_->setDuration(PULSE_MS);
    opacity_animation_->setStartValue(OPACITY_FROM);
    opacity_animation_->setEndValue(OPACITY_TO);
    // Both animations last PULSE_MS, so hiding here does not cut the growth short.
    connect(opacity_animation_, &QPropertyAnimation::finished, this, &QWidget::hide);
}

RecordingPulse::~RecordingPulse() = default;

void RecordingPulse::trigger_pulse() {
    show();
    // stop() does not emit finished, so a pulse cut short does not hide the
    // new one.
    radius_animation_->stop();
    opacity_animation_->stop();
    radius_animation_->start();
    opacity_animation_->start();
}

void RecordingPulse::set_pulse_radius(qreal radius) {
    radius_ = radius;
    update();
}

void RecordingPulse::set_pulse_opacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void RecordingPulse::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor c = color_;
    // This replaces the alpha of the colour given, so an rgba colour fades from 0.6 like any
    // other.
    c.setAlphaF(static_cast<float>(opacity_));
    painter.setBrush(c);
    const int r = static_cast<int>(radius_);
    painter.drawEllipse(QPoint(width() / 2, height() / 2), r, r);
}

}  // namespace tellwise
