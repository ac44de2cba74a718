#include "ui/main_window/frame_border_overlay.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/palette.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {

using window_geometry::Edge;

FrameBorderOverlay::FrameBorderOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frameBorderOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
}

FrameBorderOverlay::~FrameBorderOverlay() = default;

QColor FrameBorderOverlay::border_color() {
    // The frame's own colours: blue for frost, amber on dark, violet on light.
    if (ThemeManager::is_frost()) return QColor(59, 130, 246, 120);
    if (ThemeManager::is_dark()) return QColor(245, 158, 11, 120);
    return QColor(139, 92, 246, 120);
}

QColor FrameBorderOverlay::highlight_color() {
    return QColor(34, 197, 94, 80);
}

void FrameBorderOverlay::set_hovered(Edge edge) {
    if (edge == hovered_) return;
    hovered_ = edge;
    update();
}

void FrameBorderOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = rect();
    const double r = Sizes::WINDOW_RADIUS;

    // Everything outside the rounded window shape goes transparent, so no
    // child shows square corners. Only a top-level window owns those
    // pixels: embedded (the gallery) they belong to the widget behind it.
    QPainterPath shape;
    shape.addRoundedRect(whole, r, r);
    if (parentWidget() && parentWidget()->isWindow()) {
        QPainterPath outside;
        outside.addRect(whole);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(outside.subtracted(shape), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    QPen pen(border_color(), 1);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(whole.adjusted(1, 1, -1, -1), r - 1, r - 1);

    if (hovered_ == Edge::NONE) return;
    const QRect h = window_geometry::edge_highlight_rect(hovered_, size());
    const bool corner = hovered_ == Edge::TOP_LEFT || hovered_ == Edge::TOP_RIGHT || hovered_ == Edge::BOTTOM_LEFT ||
                        hovered_ == Edge::BOTTOM_RIGHT;
    QPainterPath path;
    if (corner) {
        // The corner square, cut to the window's rounded shape.
        QPainterPath square;
        square.addRect(h);
        path = square.intersected(shape);
    } else {
        path.addRoundedRect(h, 2, 2);
    }
    p.setPen(Qt::NoPen);
    p.fillPath(path, highlight_color());
}

}  // namespace tellwise
