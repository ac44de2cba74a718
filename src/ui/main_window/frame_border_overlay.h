#pragma once
// Drawn over everything in the default window: clears what children paint
// into the rounded corners, draws the thin border in the theme's frame
// colour and the green highlight of the edge under the mouse. Transparent
// for the mouse. User-interface thread only.
#include <QColor>
#include <QWidget>

#include "ui/main_window/window_geometry.h"

namespace tellwise {

class FrameBorderOverlay : public QWidget {
    Q_OBJECT

public:
    explicit FrameBorderOverlay(QWidget* parent);
    ~FrameBorderOverlay() override;

    void set_hovered(window_geometry::Edge edge);
    window_geometry::Edge hovered() const { return hovered_; }

    // The border colour of the current theme.
    static QColor border_color();
    static QColor highlight_color();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    window_geometry::Edge hovered_ = window_geometry::Edge::NONE;
};

}  // namespace tellwise
