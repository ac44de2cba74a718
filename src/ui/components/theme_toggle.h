#pragma once
// The dark/light theme switch: a pill with a sliding knob (moon for dark, sun
// for light), or a square button with the icon alone when sized near square.
// A press toggles the theme and saves it; the switch also follows theme
// changes made anywhere else for as long as it exists.
//
//   auto* row = new ThemeToggleWithLabel(true, footer);   // "Theme" + switch
//
// User-interface thread only.
#include <QPropertyAnimation>
#include <QWidget>

class QLabel;

namespace tellwise {

class ThemeToggle : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal position READ position WRITE set_position)

public:
    static constexpr int ANIMATION_MS = 200;

    explicit ThemeToggle(QWidget* parent = nullptr);
    ~ThemeToggle() override;

    // 1.0 shows the dark side, 0.0 the light one.
    qreal position() const { return position_; }
    void set_position(qreal position);
    QPropertyAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void animate_to(qreal target);
    void on_theme_changed(const std::string& theme_id);
    void paint_pill(QPainter& painter);
    void paint_square(QPainter& painter);

    qreal position_;
    QPropertyAnimation* animation_ = nullptr;
};

class ThemeToggleWithLabel : public QWidget {
    Q_OBJECT

public:
    explicit ThemeToggleWithLabel(bool show_label = true, QWidget* parent = nullptr);
    ~ThemeToggleWithLabel() override;

    ThemeToggle* toggle() const { return toggle_; }
    QLabel* label() const { return label_; }

private:
    void retranslate();

    QLabel* label_ = nullptr;
    ThemeToggle* toggle_ = nullptr;
};

}  // namespace tellwise
