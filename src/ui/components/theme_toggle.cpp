/*
 * Paints a light and dark switch from a single number, position_, which runs from 0 for light to 1
 * for dark. ThemeManager holds the real choice: a press toggles and saves it there, then slides
 * the knob to match. A theme change made elsewhere arrives through the listener and starts the
 * same slide. While the animation runs, set_position stores each step and repaints.
 * ThemeToggleWithLabel puts the switch beside an optional caption that follows the interface
 * language.
 */
#include "ui/components/theme_toggle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// The switch's own colours.
const QColor TRACK_DARK(0x1a, 0x1a, 0x2e);       // #1a1a2e
const QColor TRACK_LIGHT(0xe2, 0xe8, 0xf0);      // #e2e8f0
const QColor KNOB_DARK_FROM(0x94, 0xa3, 0xb8);   // #94a3b8
const QColor KNOB_DARK_TO(0x64, 0x74, 0x8b);     // #64748b
const QColor KNOB_LIGHT_FROM(0xFF, 0xB8, 0x00);  // #FFB800
const QColor KNOB_LIGHT_TO(0xF5, 0x9E, 0x0B);    // #F59E0B
const QColor MOON_SHADE(0x7c, 0x8b, 0xa3);       // #7c8ba3
const QColor SQUARE_MOON(0x94, 0xa3, 0xb8);      // #94a3b8
const QColor SUN(0xFF, 0xB8, 0x00);              // #FFB800
const QColor LABEL_COLOR(0x64, 0x74, 0x8b);      // #64748b

// Any other id counts as light: 0.0 is the left end of the switch, 1.0 the right.
qreal target_for(std::string_view theme_id) {
    return theme_id == THEME_DEFAULT_DARK ? 1.0 : 0.0;
}

// Eight rays at multiples of 45 degrees between two radii.
void draw_rays(QPainter& painter, QPointF c, double from, double to) {
    for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4.0;
        const double cs = std::cos(a), sn = std::sin(a);
        // Ends are cut to whole pixels: for radii 3 and 5.4 around (14, 14) the 45 degree ray runs
        // from (16, 16) to (17, 17).
        painter.drawLine(QPoint(static_cast<int>(c.x() + from * cs), static_cast<int>(c.y() + from * sn)),
                         QPoint(static_cast<int>(c.x() + to * cs), static_cast<int>(c.y() + to * sn)));
    }
}

void draw_disc(QPainter& painter, QPointF c, double radius) {
    const int r = static_cast<int>(radius);
    painter.drawEllipse(QPoint(static_cast<int>(c.x()), static_cast<int>(c.y())), r, r);
}

}  // namespace

ThemeToggle::ThemeToggle(QWidget* parent) : QWidget(parent), position_(target_for(ThemeManager::get_theme_id())) {
    setMinimumSize(40, 20);
    setFixedSize(56, 28);
    setCursor(Qt::PointingHandCursor);
    animation_ = new QPropertyAnimation(this, "position", this);
    animation_->setDuration(ANIMATION_MS);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    ThemeManager::add_listener(this, [this](const std::string& id) { on_theme_changed(id); });
}

// The listener captures this, so it must be removed before the object is gone.
ThemeToggle::~ThemeToggle() {
    ThemeManager::remove_listener(this);
}

void ThemeToggle::set_position(qreal position) {
    position_ = position;
    update();
}

void ThemeToggle::animate_to(qreal target) {
    animation_->stop();
    // Starting from the present position lets a press in mid-slide turn the knob round without a
    // jump.
    animation_->setStartValue(position_);
    animation_->setEndValue(target);
    animation_->start();
}

void ThemeToggle::on_theme_changed(const std::string& theme_id) {
    const qreal target = target_for(theme_id);
    if (std::abs(position_ - target) > 0.01) animate_to(target);
}

void ThemeToggle::mousePressEvent(QMouseEvent* event) {
    // Toggling comes first, so that the save and the is_dark test below see the new theme. If a
    // listener call has already started the slide, animate_to just restarts it from where the knob
    // is.
    ThemeManager::toggle();
    // Logged by the manager when it fails; the switch still shows the theme
    // in use.
    ThemeManager::save_to_settings();
    animate_to(ThemeManager::is_dark() ? 1.0 : 0.0);
    event->accept();
}

void ThemeToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 56 by 28 the sides differ by 28, which gives the pill; a nearly square size gives the
    // other look.
    if (std::abs(width() - height()) < 10)
        paint_square(painter);
    else
        paint_pill(painter);
}

void ThemeToggle::paint_pill(QPainter& painter) {
    const double w = width(), h = height();
    // Colours and icon switch in one step at the halfway point, while the knob's place follows
    // position_ smoothly.
    const bool dark = position_ > 0.5;
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), h / 2.0, h / 2.0);
    painter.fillPath(track, dark ? TRACK_DARK : TRACK_LIGHT);
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(track);

    const double knob = h - 4.0;
    // At 56 by 28 the knob is 24 wide and its left edge goes from 2 to 30, leaving a margin of 2
    // at either end.
    const QRectF knob_rect(2.0 + (w - h) * position_, 2.0, knob, knob);
    QLinearGradient gradient(knob_rect.topLeft(), knob_rect.bottomRight());
    gradient.setColorAt(0.0, dark ? KNOB_DARK_FROM : KNOB_LIGHT_FROM);
    gradient.setColorAt(1.0, dark ? KNOB_DARK_TO : KNOB_LIGHT_TO);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(knob_rect);

    const double s = knob / 2.0;
    const QPointF c = knob_rect.center();
    if (dark) {
        const double r = 0.4 * s;
        painter.setBrush(TRACK_DARK);
        draw_disc(painter, c, r);
        // MOON_SHADE lies about midway between the dark knob's two colours, so the offset disc
        // passes for the knob and leaves a crescent.
        painter.setBrush(MOON_SHADE);
        draw_disc(painter, c + QPointF(0.5 * r, -0.3 * r), 0.75 * r);
    } else {
        painter.setPen(QPen(Qt::black, 1.5));
        draw_rays(painter, c, 0.25 * s, 0.45 * s);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        draw_disc(painter, c, 0.15 * s);
    }
}

void ThemeToggle::paint_square(QPainter& painter) {
    const double w = width(), h = height();
    painter.setPen(QPen(QColor(255, 255, 255, 25), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 16, 16);

    const double s = 0.45 * std::min(w, h);
    const QPointF c(w / 2.0, h / 2.0);
    if (position_ > 0.5) {
        // The crescent is cut out of the disc, so it is drawn on a layer of
        // its own: clearing on the widget would punch through the outline.
        QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, drawing on the layer uses the widget's own coordinates and stays
        // sharp on scaled screens.
        layer.setDevicePixelRatio(devicePixelRatioF());
        // A new QImage holds undefined pixels, so it must be cleared before drawing.
        layer.fill(Qt::transparent);
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double r = 0.4 * s;
        p.setBrush(SQUARE_MOON);
        draw_disc(p, c, r);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        draw_disc(p, c + QPointF(0.6 * r, -0.3 * r), 0.8 * r);
        p.end();
        painter.drawImage(QPointF(0, 0), layer);
    } else {
        painter.setPen(QPen(SUN, 2));
        draw_rays(painter, c, 0.3 * s, 0.48 * s);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SUN);
        draw_disc(painter, c, 0.2 * s);
    }
}

ThemeToggleWithLabel::ThemeToggleWithLabel(bool show_label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (show_label) {
        label_ = new QLabel(this);
        label_->setTextFormat(Qt::PlainText);
        label_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(LABEL_COLOR.name()));
        layout->addWidget(label_);
        retranslate();
        // Registered only when label_ has been created, since retranslate uses it without a null
        // test.
        get_translator().register_callback(this, [this] { retranslate(); });
    }
    toggle_ = new ThemeToggle(this);
    layout->addWidget(toggle_);
}

ThemeToggleWithLabel::~ThemeToggleWithLabel() {
    get_translator().unregister_callback(this);
}

void ThemeToggleWithLabel::retranslate() {
    label_->setText(QString::fromStdString(t(keys::SETTINGS_THEME)));
}

}  // namespace tellwise
