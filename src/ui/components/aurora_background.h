#pragma once
// The animated background behind the main card: three soft radial blobs
// drifting on a 15 s cycle over the theme's background colour, clipped to the
// window's rounded shape. Transparent to the mouse.
//
//   auto* aurora = new AuroraBackground(window);   // animating from the start
//   aurora->stop_animation();                      // while a transcription runs
//   aurora->update_theme();                        // after a theme change
//
// User-interface thread only.
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <array>

namespace tellwise {

class AuroraBackground : public QWidget {
    Q_OBJECT

public:
    struct Blob {
        QColor color;
        double size = 0.5;     // fraction of the larger widget side
        double opacity = 0.6;  // base opacity, 0 to 1
        double x = 0.0;        // fractions of width and height; may lie outside 0..1
        double y = 0.0;
        double scale = 1.0;
    };

    static constexpr int TICK_MS = 50;
    static constexpr double TICK_SECONDS = 0.05;
    static constexpr double CYCLE_SECONDS = 15.0;

    explicit AuroraBackground(QWidget* parent = nullptr);
    ~AuroraBackground() override;

    void start_animation();
    void stop_animation();
    bool is_animating() const { return timer_.isActive(); }

    // Blob colours and opacities of the current theme, then a repaint.
    Q_INVOKABLE void update_theme();

    // One step of the animation, as the timer takes it every TICK_MS.
    void tick();

    const std::array<Blob, 3>& blobs() const { return blobs_; }
    double clock() const { return clock_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<Blob, 3> blobs_;
    double clock_ = 0.0;
    QTimer timer_;
};

}  // namespace tellwise
