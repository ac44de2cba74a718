/*
 * Draws the orb and drives its motion from one timer. set_state picks the mode and starts or stops
 * the timer, and each tick runs advance_animation, which moves the clock, pulse and rings and asks
 * for a repaint. paintEvent only reads that state, layering rings, glow, body, highlight and
 * microphone from back to front. The mouse handlers keep the pressed flag and emit clicked; they
 * leave the orb's state to whoever listens.
 */
#include "ui/components/mic_orb.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/theme/palette.h"
#include "ui/theme/styles.h"

namespace tellwise {

namespace {

constexpr double ORB_RADIUS = Sizes::ORB_SIZE / 2.0;             // 48
constexpr double RING_RADIUS = Sizes::ORB_CONTAINER_SIZE / 2.0;  // 70
constexpr double RIPPLE_PERIOD = 2.0;                            // seconds from 0.8 to 1.5
constexpr double PRESSED_FACTOR = 0.95;

// The glow's colours are the palette's GLOW_RED / GLOW_AMBER at the alphas
// the orb paints them with.
const QColor GLOW_RECORDING(239, 68, 68, 102);
const QColor GLOW_IDLE(245, 158, 11, 77);

}  // namespace

const char* orb_state_name(OrbState state) {
    switch (state) {
        case OrbState::IDLE:
            return "idle";
        case OrbState::RECORDING:
            return "recording";
        case OrbState::PROCESSING:
            return "processing";
    }
    return "idle";
}

MicOrb::MicOrb(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(Sizes::ORB_CONTAINER_SIZE, Sizes::ORB_CONTAINER_SIZE);
    setCursor(Qt::PointingHandCursor);
    rings_[0].delay = 0.0;
    rings_[1].delay = 0.5;
    // A negative clock is the waiting time: the second ring starts at -0.5 and stays unseen until
    // it reaches 0.
    for (RippleRing& ring : rings_) ring.time = -ring.delay;
    timer_->setInterval(TICK_MS);
    connect(timer_, &QTimer::timeout, this, &MicOrb::advance_animation);
}

// Setting RECORDING again restarts the ripples, while clock_ runs on across states, so the pulse
// picks up at whatever phase the clock has. PROCESSING leaves the ring values alone, since only
// RECORDING paints them.
void MicOrb::set_state(OrbState state) {
    state_ = state;
    switch (state) {
        case OrbState::RECORDING:
            for (RippleRing& ring : rings_) {
                ring.time = -ring.delay;
                ring.scale = 0.8;
                ring.opacity = 0.0;
            }
            timer_->start(TICK_MS);
            break;
        case OrbState::PROCESSING:
            timer_->start(TICK_MS);
            break;
        case OrbState::IDLE:
            timer_->stop();
            pulse_scale_ = 1.0;
            break;
    }
    update();
}

void MicOrb::advance_animation() {
    clock_ += TICK_SECONDS;
    if (state_ == OrbState::RECORDING) {
        // 2.513 is about 2 pi / 2.5, one breath every 2.5 seconds, and takes the 48 radius between
        // 45.6 and 50.4.
        pulse_scale_ = 1.0 + 0.05 * std::sin(2.513 * clock_);
        for (RippleRing& ring : rings_) {
            ring.time += TICK_SECONDS;
            if (ring.time >= 0.0) {
                // The remainder makes each ring start over: at time 2.5 progress is 0.25, the
                // scale 0.975 and the opacity 0.75.
                const double progress = std::fmod(ring.time, RIPPLE_PERIOD) / RIPPLE_PERIOD;
                ring.scale = 0.8 + 0.7 * progress;
                ring.opacity = 1.0 - progress;
            }
        }
    } else if (state_ == OrbState::PROCESSING) {
        // About 2 pi / 1.5: a quicker, shallower breath of 1.5 seconds and 3 percent.
        pulse_scale_ = 1.0 + 0.03 * std::sin(4.189 * clock_);
    }
    update();
}

double MicOrb::effective_radius() const {
    double r = ORB_RADIUS * (pressed_ ? PRESSED_FACTOR : 1.0);
    if (state_ != OrbState::IDLE) r *= pulse_scale_;
    return r;
}

void MicOrb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const bool recording = state_ == OrbState::RECORDING;

    if (recording) {
        p.setBrush(Qt::NoBrush);
        for (const RippleRing& ring : rings_) {
            if (ring.opacity <= 0.0) continue;
            p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(ring.opacity * 51)), 1));
            // Scale 0.8 gives 56, just outside the resting body; past 1.0 the ring outgrows the
            // widget's 70 and is clipped at its edges.
            const double radius = RING_RADIUS * ring.scale;
            p.drawEllipse(c, radius, radius);
        }
    }

    const double r = effective_radius();

    QRadialGradient glow(c, 1.5 * r);
    // The body is painted over the gradient out to 1 / 1.5, about 0.67, which leaves the fading
    // outer part as the glow.
    glow.setColorAt(0.4, recording ? GLOW_RECORDING : GLOW_IDLE);
    glow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, 1.5 * r, 1.5 * r);

    QLinearGradient body(c.x() - r, c.y() - r, c.x() + r, c.y() + r);
    body.setColorAt(0.0, theme_qcolor(recording ? Colors::RECORDING : Colors::PRIMARY));
    body.setColorAt(1.0, theme_qcolor(recording ? Colors::RECORDING_DARK : Colors::PRIMARY_DARK));
    p.setBrush(body);
    p.drawEllipse(c, r, r);

    QLinearGradient highlight(c.x(), c.y() - r, c.x(), c.y());
    highlight.setColorAt(0.0, QColor(255, 255, 255, 102));
    highlight.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(highlight);
    p.drawEllipse(c, r - 5, r - 5);

    // The microphone, scaled with the orb so it breathes with it.
    const QColor icon = recording ? theme_qcolor(Colors::TEXT_PRIMARY) : QColor(0, 0, 0);
    const double w = 0.35 * r;
    const double h = 0.6 * r;
    p.setBrush(icon);
    p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2 - 0.1 * r, w, h), w / 2, w / 2);

    QPen stroke(icon, std::max(2, static_cast<int>(0.08 * r)));
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    // From 3 o'clock, 180 degrees clockwise: the lower half of the cradle.
    p.drawArc(QRectF(c.x() - 0.8 * w, c.y() - 0.15 * r, 1.6 * w, 0.8 * h), 0, -180 * 16);
    p.drawLine(QPointF(c.x(), c.y() + 0.25 * h), QPointF(c.x(), c.y() + 0.5 * r));
}

void MicOrb::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    update();
}

void MicOrb::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = false;
    update();
    // The release comes here even when the pointer has left the widget, so letting go outside
    // cancels the click. The whole square counts, corners included.
    if (rect().contains(event->position().toPoint())) emit clicked();
}

void MicOrb::enterEvent(QEnterEvent*) {
    update();
}

void MicOrb::leaveEvent(QEvent*) {
    pressed_ = false;
    update();
}

}  // namespace tellwise
