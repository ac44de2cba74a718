#pragma once
// The 8 px strip on a sidebar's inner edge: dragging it reports how far the
// mouse moved since the press, and the window turns that into a width.
// User-interface thread only.
#include <QWidget>
#include <optional>

namespace tellwise {

class SidebarResizeHandle : public QWidget {
    Q_OBJECT

public:
    explicit SidebarResizeHandle(QWidget* parent);
    ~SidebarResizeHandle() override;

signals:
    void drag_started();
    // Horizontal distance from the press, in pixels.
    void dragged(int dx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<int> press_x_;
};

}  // namespace tellwise
