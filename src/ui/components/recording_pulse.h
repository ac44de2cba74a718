#pragma once
// A one-shot ring of colour that swells from the centre and fades (400 ms),
// then hides itself. Transparent to the mouse.
//
// User-interface thread only.
#include <QColor>
#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

namespace tellwise {

class RecordingPulse : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal pulse_radius READ pulse_radius WRITE set_pulse_radius)
    Q_PROPERTY(qreal pulse_opacity READ pulse_opacity WRITE set_pulse_opacity)

public:
    static constexpr int PULSE_MS = 400;
    static constexpr double RADIUS_FROM = 40.0, RADIUS_TO = 80.0;
    static constexpr double OPACITY_FROM = 0.6, OPACITY_TO = 0.0;

    // `color` in style-sheet form ("#rrggbb" or "rgba(r, g, b, a)").
    explicit RecordingPulse(QWidget* parent = nullptr, const QString& color = QStringLiteral("#f59e0b"));
    ~RecordingPulse() override;

    // Shows the widget and starts both animations again from their start.
    void trigger_pulse();

    qreal pulse_radius() const { return radius_; }
    void set_pulse_radius(qreal radius);
    qreal pulse_opacity() const { return opacity_; }
    void set_pulse_opacity(qreal opacity);
    QColor color() const { return color_; }
    QPropertyAnimation* radius_animation() const { return radius_animation_; }
    QPropertyAnimation* opacity_animation() const { return opacity_animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    qreal radius_ = RADIUS_FROM;
    qreal opacity_ = 0.0;
    QPropertyAnimation* radius_animation_ = nullptr;
    QPropertyAnimation* opacity_animation_ = nullptr;
};

}  // namespace tellwise
