#pragma once
// The round record button in the middle of the default skin's main window:
// amber at rest, red with two ripples while recording, amber and breathing
// while the text is worked out. It looks the same under every theme.
//
//   auto* orb = new MicOrb(parent);
//   connect(orb, &MicOrb::clicked, window, &Window::toggle_recording);
//   orb->set_recording();   // the window maps its own state onto the orb's
//
// The animation runs on a 33 ms timer, only while recording or processing;
// its clock advances a fixed 0.033 s per tick, so a busy event loop slows the
// animation down instead of making it jump. User-interface thread only.
#include <QWidget>
#include <array>

class QTimer;

namespace tellwise {

enum class OrbState { IDLE, RECORDING, PROCESSING };
const char* orb_state_name(OrbState state);  // "idle", "recording", "processing"

struct RippleRing {
    double scale = 0.8;    // ring radius as a fraction of half the widget
    double opacity = 0.0;  // 0 to 1
    double delay = 0.0;    // seconds after the start of recording
    double time = 0.0;     // the ring's own clock; still waiting while below 0
};

class MicOrb : public QWidget {
    Q_OBJECT

public:
    static constexpr int TICK_MS = 33;
    static constexpr double TICK_SECONDS = 0.033;

    explicit MicOrb(QWidget* parent = nullptr);

    void set_state(OrbState state);
    OrbState state() const { return state_; }
    void set_idle() { set_state(OrbState::IDLE); }
    void set_recording() { set_state(OrbState::RECORDING); }
    void set_processing() { set_state(OrbState::PROCESSING); }

    // One animation tick, exactly as the timer runs it: tests step the
    // animation with it instead of waiting for wall time.
    void advance_animation();

    // What the painting is made from, for tests and the gallery.
    const QTimer* animation_timer() const { return timer_; }
    const std::array<RippleRing, 2>& rings() const { return rings_; }
    double pulse_scale() const { return pulse_scale_; }
    double animation_clock() const { return clock_; }
    bool is_pressed() const { return pressed_; }
    // The body's radius as it is painted now: 48, 95 % of it while pressed,
    // times the pulse while animating.
    double effective_radius() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    OrbState state_ = OrbState::IDLE;
    bool pressed_ = false;
    std::array<RippleRing, 2> rings_;
    QTimer* timer_ = nullptr;
    double pulse_scale_ = 1.0;
    double clock_ = 0.0;
};

}  // namespace tellwise
