/*
 * Paints three soft, slowly drifting colour blobs on a rounded page in the theme's background
 * colour. A timer drives tick(), which computes positions and scales from a running clock and asks
 * for a repaint; paintEvent() only reads the blobs. Theme changes replace colours and opacities,
 * so the motion goes on undisturbed.
 */
#include "ui/components/aurora_background.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/theme/palette.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Drops the alpha of the theme value, since paintEvent() sets alpha from the blob's own opacity.
QColor opaque(std::string_view value) {
    const Rgba c = rgba_to_tuple(value);
    return QColor(c.r, c.g, c.b);
}

}  // namespace

AuroraBackground::AuroraBackground(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to whatever lies beneath this purely decorative widget.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    blobs_[0] = Blob{opaque(Colors::BLOB_PURPLE), 0.5, 0.6, -0.1, -0.1, 1.0};
    blobs_[1] = Blob{opaque(Colors::BLOB_DARK), 0.5, 0.6, 1.1, 1.1, 1.0};
    blobs_[2] = Blob{opaque(Colors::BLOB_AMBER), 0.4, 0.4, 0.4, 0.4, 1.0};
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &AuroraBackground::tick);
    timer_.start();
}

AuroraBackground::~AuroraBackground() = default;

void AuroraBackground::start_animation() {
    if (!timer_.isActive()) timer_.start();
}

void AuroraBackground::stop_animation() {
    timer_.stop();
}

void AuroraBackground::tick() {
    clock_ += TICK_SECONDS;
    const double phase = std::fmod(clock_, CYCLE_SECONDS) / CYCLE_SECONDS;
    // Maps the sine from -1..1 to 0..1: a phase of 0 gives 0.5, 0.25 gives 1 and 0.75 gives 0.
    // Both ends of the cycle meet, so the motion repeats without a jump.
    const double e = (std::sin(TWO_PI * phase) + 1.0) / 2.0;

    // Positions are fractions of the widget's size, so -0.1 puts the centre just outside the left
    // edge; x swings between -0.1 and 0.05.
    blobs_[0].x = -0.1 + 0.15 * e;
    blobs_[0].y = -0.1 + 0.2 * e;
    blobs_[0].scale = 1.0 + 0.1 * e;

    // Mirrors the first blob from the opposite corner, shrinking while that one grows.
    blobs_[1].x = 1.1 - 0.15 * e;
    blobs_[1].y = 1.1 - 0.2 * e;
    blobs_[1].scale = 1.0 - 0.1 * e;

    // The third blob runs ahead of the others and twice as fast vertically:
    // a figure of eight.
    const double p = std::fmod(clock_ + 4.0, CYCLE_SECONDS) / CYCLE_SECONDS;
    blobs_[2].x = 0.4 + 0.1 * std::sin(TWO_PI * p);
    blobs_[2].y = 0.4 + 0.08 * std::sin(2.0 * TWO_PI * p);

    update();
}

void AuroraBackground::update_theme() {
    const ThemeColors colors = get_theme_colors();
    blobs_[0].color = opaque(colors.get("AURORA_1"));
    blobs_[1].color = opaque(colors.get("AURORA_2"));
    blobs_[2].color = opaque(colors.get("AURORA_3"));
    // Only the colour comes from the theme: each blob keeps its own opacity
    // (the light page takes a softer first blob).
    blobs_[0].opacity = ThemeManager::is_light() ? 0.5 : 0.6;
    blobs_[1].opacity = 0.6;
    blobs_[2].opacity = 0.4;
    update();
}

void AuroraBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), Sizes::WINDOW_RADIUS, Sizes::WINDOW_RADIUS);
    painter.setClipPath(clip);
    painter.fillPath(clip, theme_qcolor(get_theme_colors().get("BG_PRIMARY")));

    const double w = width();
    const double h = height();
    const double side = std::max(w, h);
    painter.setPen(Qt::NoPen);
    for (const Blob& blob : blobs_) {
        // The longer side sets the diameter, so blobs stay round in any window shape: with a side
        // of 800, size 0.5 and scale 1.1, d is 440 and the radius 220.
        const double d = side * blob.size * blob.scale;
        const QPointF centre(w * blob.x, h * blob.y);
        QRadialGradient gradient(centre, d / 2.0);
        QColor c = blob.color;
        // The alpha falls from full opacity at the centre to half of it midway and to zero at the
        // rim, so the circle shows no edge.
        c.setAlphaF(static_cast<float>(blob.opacity));
        gradient.setColorAt(0.0, c);
        c.setAlphaF(static_cast<float>(blob.opacity / 2.0));
        gradient.setColorAt(0.5, c);
        c.setAlpha(0);
        gradient.setColorAt(1.0, c);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, d / 2.0, d / 2.0);
    }
}

}  // namespace tellwise
