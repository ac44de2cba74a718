/*
 * Gives a push button a halo while the pointer is over it. Entering builds a fresh shadow without
 * offset, so it spreads evenly on all sides, and leaving removes it. The colour is kept apart from
 * the shadow, so it can be changed at any time: a shadow on show is recoloured at once, otherwise
 * the next hover picks it up.
 */
#include "ui/components/glow_button.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>

#include "ui/theme/styles.h"

namespace tellwise {

GlowButton::GlowButton(const QString& text, QWidget* parent, const QString& glow_color)
    : QPushButton(text, parent), glow_color_(theme_qcolor(glow_color.toStdString())) {}

GlowButton::GlowButton(const QIcon& icon, const QString& text, QWidget* parent, const QString& glow_color)
    : QPushButton(icon, text, parent), glow_color_(theme_qcolor(glow_color.toStdString())) {}

GlowButton::~GlowButton() = default;

void GlowButton::set_glow_color(const QString& color) {
    glow_color_ = theme_qcolor(color.toStdString());
    if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) glow->setColor(glow_color_);
}

void GlowButton::enterEvent(QEnterEvent* event) {
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setBlurRadius(GLOW_BLUR);
    glow->setOffset(0, 0);
    glow->setColor(glow_color_);
    setGraphicsEffect(glow);  // replaces (and deletes) any earlier one
    QPushButton::enterEvent(event);
}

void GlowButton::leaveEvent(QEvent* event) {
    setGraphicsEffect(nullptr);
    QPushButton::leaveEvent(event);
}

}  // namespace tellwise
