#pragma once
// A sliding on/off switch, 50 by 28, with a knob that glides in 200 ms.
//
//   auto* toggle = new AnimatedToggle(parent, settings.auto_copy);
//   connect(toggle, &AnimatedToggle::toggled, ...);
//
// User-interface thread only.
#include <QPropertyAnimation>
#include <QWidget>

namespace tellwise {

class AnimatedToggle : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal circle_position READ circle_position WRITE set_circle_position)

public:
    static constexpr double KNOB_ON = 22.0;
    static constexpr double KNOB_OFF = 3.0;
    static constexpr int ANIMATION_MS = 200;

    explicit AnimatedToggle(QWidget* parent = nullptr, bool checked = false);
    ~AnimatedToggle() override;

    bool isChecked() const { return checked_; }
    // Nothing happens (and nothing is emitted) when the state is unchanged.
    void setChecked(bool checked, bool animate = true);

    qreal circle_position() const { return position_; }
    void set_circle_position(qreal position);
    QPropertyAnimation* animation() const { return animation_; }

signals:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool checked_;
    qreal position_;
    QPropertyAnimation* animation_ = nullptr;
};

}  // namespace tellwise
