/*
 * Paints a translucent panel with separately rounded corners and stacks its contents in one
 * vertical layout. The radius setters only store numbers and schedule a repaint. The paint handler
 * turns those numbers into a path, clips to it, looks up the colours of the current theme and lays
 * down fill, border and top highlight in that order. Since no colour is kept between paints, a
 * theme change needs nothing more than a repaint.
 */
#include "ui/components/glass_card.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme/palette.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

constexpr int R = Sizes::WINDOW_RADIUS;

struct CardColors {
    QColor fill, border, highlight;
};

CardColors current_card_colors() {
    if (ThemeManager::is_frost())
        return {QColor(255, 255, 255, 200), QColor(255, 255, 255, 255), QColor(255, 255, 255, 180)};
    if (ThemeManager::is_light()) return {QColor(255, 255, 255, 140), QColor(0, 0, 0, 25), QColor(255, 255, 255, 200)};
    return {QColor(255, 255, 255, 8), QColor(255, 255, 255, 20), QColor(255, 255, 255, 102)};
}

// A rectangle with each corner rounded by its own radius (0: square).
QPainterPath card_path(const QRectF& r, const GlassCard::Radii& radii) {
    // A radius larger than half a side would fold the path over itself.
    const double limit = std::min(r.width(), r.height()) / 2.0;
    // The limit applies to the drawing alone: on a card of 100 by 40 it is 20, so a stored radius
    // of 28 is drawn as 20, and the full 28 returns once the card has grown.
    const double tl = std::min<double>(radii.top_left, limit);
    const double tr = std::min<double>(radii.top_right, limit);
    const double bl = std::min<double>(radii.bottom_left, limit);
    const double br = std::min<double>(radii.bottom_right, limit);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt counts arc angles counter-clockwise from three o'clock, so a start of 90 with a sweep of
    // -90 runs clockwise from the top of the circle to its right side. The box holds the whole
    // circle, hence twice the radius.
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

}  // namespace

GlassCard::GlassCard(QWidget* parent) : QFrame(parent), radii_{R, R, R, R} {
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(false);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // A widget owns a single graphics effect, so setting another one on the card would delete this
    // shadow.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(50);
    shadow->setOffset(0, 25);
    shadow->setColor(QColor(0, 0, 0, 128));
    setGraphicsEffect(shadow);
}

GlassCard::~GlassCard() = default;

void GlassCard::set_corner_radius(std::optional<int> top_left, std::optional<int> top_right,
                                  std::optional<int> bottom_left, std::optional<int> bottom_right) {
    const auto apply = [](int& corner, std::optional<int> value) {
        if (value) corner = std::max(0, *value);
    };
    apply(radii_.top_left, top_left);
    apply(radii_.top_right, top_right);
    apply(radii_.bottom_left, bottom_left);
    apply(radii_.bottom_right, bottom_right);
    update();
}

void GlassCard::reset_corner_radius() {
    radii_ = {R, R, R, R};
    update();
}

void GlassCard::add_widget(QWidget* widget, int stretch) {
    layout_->addWidget(widget, stretch);
}

void GlassCard::add_layout(QLayout* layout) {
    layout_->addLayout(layout);
}

void GlassCard::add_stretch(int stretch) {
    layout_->addStretch(stretch);
}

void GlassCard::set_contents_margins(int left, int top, int right, int bottom) {
    layout_->setContentsMargins(left, top, right, bottom);
}

void GlassCard::set_spacing(int spacing) {
    layout_->setSpacing(spacing);
}

void GlassCard::update_theme() {
    update();
}

// With both top radii at 28 and a width of 400 the mean is 28 and the line runs from 14 to 386.
// Squaring just the top left corner makes the mean 14, and both ends move outwards, to 7 and 393.
std::pair<int, int> GlassCard::highlight_span() const {
    const double r = (radii_.top_left + radii_.top_right) / 2.0;
    return {static_cast<int>(r / 2.0), static_cast<int>(width() - r / 2.0)};
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath path = card_path(QRectF(rect()), radii_);
    // The clip stays on for all that follows: it cuts off the outer half of the border pen, which
    // is centred on the path, and keeps the highlight inside the corners.
    painter.setClipPath(path);

    const CardColors colors = current_card_colors();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.fill);
    painter.drawPath(path);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colors.border, 1));
    painter.drawPath(path);

    QLinearGradient gradient(0, 0, width(), 0);
    // The gradient spans the full width but the line is inset, so its ends are faint, not fully
    // clear: at 14 of 400 it has 7 percent of its middle strength.
    QColor clear = colors.highlight;
    clear.setAlpha(0);
    gradient.setColorAt(0.0, clear);
    gradient.setColorAt(0.5, colors.highlight);
    gradient.setColorAt(1.0, clear);
    painter.setPen(QPen(QBrush(gradient), 1));
    const auto [x1, x2] = highlight_span();
    painter.drawLine(x1, 1, x2, 1);
}

}  // namespace tellwise
