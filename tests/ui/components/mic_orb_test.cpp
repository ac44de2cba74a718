// The record orb: its animation clock, pulse and ripples, when its timer runs,
// what it paints in each state, and which mouse gestures count as a click.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

#include "support/test_support.h"
#include "ui/components/mic_orb.h"

using namespace tellwise;
using tellwise::test::wait_until;

namespace {

// Checks the orb both by its numbers and by its pixels. Most tests move time by calling the orb's
// animation step directly, so the clock, pulse and ring values can be computed exactly; one test
// lets the real timer fire instead. The painting tests put the orb on a black backdrop, grab it as
// an image and measure distances and brightness from the centre. The gesture tests send press,
// move, leave and release events and count the clicked signals. Tables of rows run the same test
// body over several states or gestures.
constexpr double TICK = 0.033;
constexpr int CENTRE = 70;

// The event loop does not run in here, so the orb's own timer cannot add ticks: 10 steps are
// exactly 0.33 s of animation.
void step(MicOrb& orb, int ticks) {
    for (int i = 0; i < ticks; ++i) orb.advance_animation();
}

// The orb on a black backdrop, so that what it paints translucently (glow,
// rings) reads as its own brightness.
struct OrbOnBlack {
    QWidget backdrop;
    // Owned by backdrop as its child widget, so it must not be deleted here.
    MicOrb* orb;

    OrbOnBlack() : orb(new MicOrb(&backdrop)) {
        backdrop.setFixedSize(140, 140);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        backdrop.setPalette(palette);
        backdrop.setAutoFillBackground(true);
        orb->move(0, 0);
    }
    QImage grab() { return backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Red is strong in both body colours, above 200 on red and 230 on amber, while a glow a sixth as
// bright stays near 42.
bool is_body(QRgb pixel) {
    return qRed(pixel) > 150;
}

// Distance from the centre to the first pixel right of it, on the centre
// row, that is no longer the opaque body (the glow outside it is at most a
// sixth as bright).
int painted_body_radius(const QImage& image) {
    // Starting 20 px out skips the microphone, whose black would otherwise count as the end of the
    // body. With a radius of 48, pixel 117 is the last one covered and pixel 118 gives 48.
    for (int x = CENTRE + 20; x < image.width(); ++x)
        if (!is_body(image.pixel(x, CENTRE))) return x - CENTRE;
    // The body reaches the image's right edge; -1 matches no expected radius.
    return -1;
}

// The brightest pixel whose centre lies between two distances from the
// widget's centre, beyond the glow (which ends at 1.5 x 48 = 72 px).
struct Peak {
    int brightness = 0;
    double distance = 0;
};
Peak annulus_peak(const QImage& image, double from, double to) {
    Peak peak;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The centre (70, 70) is the corner shared by four pixels, so half a pixel is added to
            // measure from each pixel's middle.
            const double d = std::hypot(x + 0.5 - CENTRE, y + 0.5 - CENTRE);
            if (d < from || d > to) continue;
            const QRgb pixel = image.pixel(x, y);
            const int brightness = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            // Strictly brighter, so the first of equal pixels wins and an entirely black band
            // leaves brightness and distance at 0.
            if (brightness > peak.brightness) peak = {brightness, d};
        }
    }
    return peak;
}

}  // namespace

TEST(MicOrb, IsAFixedSquareWithThePointingHandAndStartsIdleAndStill) {
    MicOrb orb;
    EXPECT_EQ(orb.minimumSize(), QSize(140, 140));
    EXPECT_EQ(orb.maximumSize(), QSize(140, 140));
    EXPECT_EQ(orb.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(orb.state(), OrbState::IDLE);
    ASSERT_NE(orb.animation_timer(), nullptr);
    EXPECT_FALSE(orb.animation_timer()->isActive());
    EXPECT_EQ(orb.animation_timer()->parent(), &orb);
    EXPECT_DOUBLE_EQ(orb.effective_radius(), 48.0);
}

struct TimerCase {
    const char* name;
    OrbState state;
    bool runs;
};
TELLWISE_PRINT_ROW_BY_NAME(TimerCase)

class MicOrbTimer : public ::testing::TestWithParam<TimerCase> {};

TEST_P(MicOrbTimer, RunsOnlyWhileAnimating) {
    const TimerCase& row = GetParam();
    // Each target state is entered from all three states, itself included, on a fresh orb: a
    // running timer has to stop for idle, and a repeated state must not switch it off.
    for (OrbState before : {OrbState::IDLE, OrbState::RECORDING, OrbState::PROCESSING}) {
        MicOrb orb;
        orb.set_state(before);
        orb.set_state(row.state);
        EXPECT_EQ(orb.animation_timer()->isActive(), row.runs) << "from " << orb_state_name(before);
        if (row.runs) {
            EXPECT_EQ(orb.animation_timer()->interval(), 33);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, MicOrbTimer,
                         ::testing::Values(TimerCase{"idle", OrbState::IDLE, false},
                                           TimerCase{"recording", OrbState::RECORDING, true},
                                           TimerCase{"processing", OrbState::PROCESSING, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MicOrb, TheRealTimerAdvancesTheClockByWholeTicksNotByWallTime) {
    MicOrb orb;
    orb.set_recording();
    // Timers fire only while events are processed, hence the call inside the condition. The 1e-9
    // allows for rounding when 0.033 is added up three times.
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return orb.animation_clock() >= 3 * TICK - 1e-9;
    }));
    orb.set_idle();
    const double ticks = orb.animation_clock() / TICK;
    // A clock fed with measured time would land between ticks: 0.104 s, for example, is 3.15
    // ticks.
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << "clock " << orb.animation_clock();
}

// Ten ticks, a pause in idle and five more make 0.495 s, where the processing pulse is about
// 1.026. A clock restarted by the state change would stand at 0.165 s and give about 1.019.
TEST(MicOrb, TheClockKeepsRunningAcrossStates) {
    MicOrb orb;
    orb.set_recording();
    step(orb, 10);
    orb.set_idle();
    orb.set_processing();
    step(orb, 5);
    EXPECT_NEAR(orb.animation_clock(), 15 * TICK, 1e-9);
    // The breathing follows the clock, not the time spent in the state.
    EXPECT_NEAR(orb.pulse_scale(), 1 + 0.03 * std::sin(4.189 * 15 * TICK), 1e-9);
}

struct PulseCase {
    const char* name;
    OrbState state;
    // Largest deviation of the scale from 1: 0.05 swings the radius between 45.6 and 50.4 px.
    double depth;
    double period_s;
};
TELLWISE_PRINT_ROW_BY_NAME(PulseCase)

class MicOrbPulse : public ::testing::TestWithParam<PulseCase> {};

TEST_P(MicOrbPulse, BreathesWithItsDepthAndPeriod) {
    const PulseCase& row = GetParam();
    MicOrb orb;
    orb.set_state(row.state);
    const double omega = 2 * M_PI / row.period_s;
    // Both start outside the range the pulse can reach, so the first tick replaces them.
    double highest = 0, lowest = 2;
    // 120 ticks are 3.96 s, more than one full period of either state, so both the top and the
    // bottom of the breath are passed.
    for (int tick = 1; tick <= 120; ++tick) {
        orb.advance_animation();
        const double clock = tick * TICK;
        // The given frequencies are the periods' rounded to three decimals.
        ASSERT_NEAR(orb.pulse_scale(), 1 + row.depth * std::sin(omega * clock), 2e-4) << "tick " << tick;
        ASSERT_NEAR(orb.effective_radius(), 48 * orb.pulse_scale(), 1e-9);
        highest = std::max(highest, orb.pulse_scale());
        lowest = std::min(lowest, orb.pulse_scale());
    }
    EXPECT_NEAR(highest, 1 + row.depth, 0.002);
    EXPECT_NEAR(lowest, 1 - row.depth, 0.002);
}

INSTANTIATE_TEST_SUITE_P(States, MicOrbPulse,
                         ::testing::Values(PulseCase{"recording", OrbState::RECORDING, 0.05, 2.5},
                                           PulseCase{"processing", OrbState::PROCESSING, 0.03, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MicOrb, RipplesStartHalfASecondApartAndGrowOverTwoSeconds) {
    MicOrb orb;
    orb.set_recording();
    // A ring's time starts at minus its delay, and the ring stays invisible at its smallest scale
    // while that time is negative.
    ASSERT_DOUBLE_EQ(orb.rings()[0].time, 0.0);
    ASSERT_DOUBLE_EQ(orb.rings()[1].time, -0.5);

    step(orb, 15);  // 0.495 s: only the first ring has started
    EXPECT_GT(orb.rings()[0].opacity, 0.0);
    EXPECT_DOUBLE_EQ(orb.rings()[1].opacity, 0.0);
    EXPECT_DOUBLE_EQ(orb.rings()[1].scale, 0.8);

    step(orb, 1);  // 0.528 s: the second has started too
    EXPECT_GT(orb.rings()[1].opacity, 0.0);

    // 16 ticks are already done, so tick stays equal to the total count and tick * TICK to the
    // clock.
    for (int tick = 17; tick <= 130; ++tick) {
        orb.advance_animation();
        for (const RippleRing& ring : orb.rings()) {
            const double time = tick * TICK - ring.delay;
            // Each ring starts over every 2 s. At tick 70 the first ring's time is 2.31 s, so its
            // progress is 0.155, its scale about 0.909 and its opacity 0.845.
            const double progress = std::fmod(time, 2.0) / 2.0;
            ASSERT_NEAR(ring.scale, 0.8 + 0.7 * progress, 1e-9) << "tick " << tick << " delay " << ring.delay;
            ASSERT_NEAR(ring.opacity, 1 - progress, 1e-9);
            ASSERT_GE(ring.scale, 0.8);
            ASSERT_LE(ring.scale, 1.5);
        }
    }
    // Always half a cycle apart.
    const double gap = orb.rings()[0].time - orb.rings()[1].time;
    // The times themselves run on past 2 s, here 4.29 and 3.79; wrapped ones would be 0.29 and
    // 1.79, with a gap of -1.5.
    EXPECT_NEAR(gap, 0.5, 1e-9);
}

TEST(MicOrb, RecordingAgainRestartsTheRipplesAndProcessingLeavesThem) {
    MicOrb orb;
    orb.set_recording();
    step(orb, 40);
    const auto before = orb.rings();
    // The clock goes on in processing, but the rings stay frozen at 1.32 s and 0.82 s.
    orb.set_processing();
    step(orb, 3);
    EXPECT_DOUBLE_EQ(orb.rings()[0].time, before[0].time);
    EXPECT_DOUBLE_EQ(orb.rings()[1].scale, before[1].scale);

    for (OrbState from : {OrbState::PROCESSING, OrbState::RECORDING}) {
        orb.set_state(from);
        // While recording, this moves the rings off their start values, so the restart below can
        // be told from no change.
        step(orb, 7);
        orb.set_recording();
        EXPECT_DOUBLE_EQ(orb.rings()[0].time, 0.0) << orb_state_name(from);
        EXPECT_DOUBLE_EQ(orb.rings()[1].time, -0.5);
        EXPECT_DOUBLE_EQ(orb.rings()[0].scale, 0.8);
        // Opacity starts at 0, not at the 1 that zero progress would give: a restarted ring shows
        // only from the next tick.
        EXPECT_DOUBLE_EQ(orb.rings()[0].opacity, 0.0);
    }
}

TEST(MicOrb, IdleIsExactlyTheBaseRadiusWhateverThePulseWas) {
    OrbOnBlack view;
    MicOrb& orb = *view.orb;
    orb.set_recording();
    step(orb, 19);  // near the top of the breath: about 50.4 px
    ASSERT_GT(orb.effective_radius(), 50.0);
    // Pixel 120 covers 50 to 51 px from the centre and is only about 40 percent body at 50.4, too
    // dark to count.
    EXPECT_EQ(painted_body_radius(view.grab()), 50);

    orb.set_idle();
    EXPECT_DOUBLE_EQ(orb.pulse_scale(), 1.0);
    EXPECT_DOUBLE_EQ(orb.effective_radius(), 48.0);
    EXPECT_EQ(painted_body_radius(view.grab()), 48);

    QTest::mousePress(&orb, Qt::LeftButton, {}, QPoint(CENTRE, CENTRE));
    // Holding the button shrinks the orb to 95 percent: 48 * 0.95.
    EXPECT_DOUBLE_EQ(orb.effective_radius(), 45.6);
    const int pressed = painted_body_radius(view.grab());
    // At 45.6 the edge pixel is about 60 percent covered, close to the brightness threshold, so
    // either whole number is accepted.
    EXPECT_GE(pressed, 45);
    EXPECT_LE(pressed, 46);
    QTest::mouseRelease(&orb, Qt::LeftButton, {}, QPoint(CENTRE, CENTRE));
    EXPECT_EQ(painted_body_radius(view.grab()), 48);
}

struct PaintCase {
    const char* name;
    OrbState state;
    bool red;  // else amber
    // Whether a ring must be visible in the grabbed image.
    bool rings;
};
TELLWISE_PRINT_ROW_BY_NAME(PaintCase)

class MicOrbPaint : public ::testing::TestWithParam<PaintCase> {};

TEST_P(MicOrbPaint, PaintsTheStatesColoursAndRingsOnlyWhileRecording) {
    const PaintCase& row = GetParam();
    OrbOnBlack view;
    MicOrb& orb = *view.orb;
    // Recording long enough that the first ring is beyond the glow: 1.188 s,
    // a radius of about 85 px; then the asked state.
    orb.set_recording();
    // Every row starts with rings in mid-flight, so idle and processing have to hide rings that
    // were just showing. Progress is 0.594, which gives a scale of about 1.216.
    step(orb, 36);
    const double ring_radius = 70 * orb.rings()[0].scale;
    ASSERT_GT(ring_radius, 80.0);
    // Setting recording again would restart the ripples and put the first ring back to opacity 0.
    if (row.state != OrbState::RECORDING) orb.set_state(row.state);
    const QImage image = view.grab();

    // The body right of the microphone and below the highlight.
    const QRgb body = image.pixel(CENTRE + 30, CENTRE + 5);
    if (row.red) {
        EXPECT_GT(qRed(body), 200);
        EXPECT_LT(qGreen(body), 90);
        EXPECT_LT(qBlue(body), 90);
    } else {
        EXPECT_GT(qRed(body), 230);
        EXPECT_GT(qGreen(body), 140);
        EXPECT_LT(qGreen(body), 200);
        EXPECT_LT(qBlue(body), 50);
    }

    // The microphone: black on amber, white on red.
    const QRgb icon = image.pixel(CENTRE, CENTRE - 5);
    if (row.red) {
        EXPECT_GT(qGray(icon), 240);
    } else {
        EXPECT_LT(qGray(icon), 15);
    }

    // The band starts beyond the glow's 72 px and the second ring, which is at about 73 px. The
    // widget reaches only 70 px sideways, so a ring at 85 px shows just in the corners, which are
    // up to 99 px away.
    const Peak peak = annulus_peak(image, 76, 100);
    if (row.rings) {
        EXPECT_GE(peak.brightness, 12);  // white at alpha 20, nearly covered
        EXPECT_NEAR(peak.distance, ring_radius, 1.5);
    } else {
        EXPECT_EQ(peak.brightness, 0) << "at " << peak.distance;
    }
}

INSTANTIATE_TEST_SUITE_P(States, MicOrbPaint,
                         ::testing::Values(PaintCase{"idle", OrbState::IDLE, false, false},
                                           PaintCase{"recording", OrbState::RECORDING, true, true},
                                           PaintCase{"processing", OrbState::PROCESSING, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MicOrb, ALeftClickReleasedInsideEmitsClicked) {
    MicOrb orb;
    QSignalSpy clicked(&orb, &MicOrb::clicked);
    QTest::mousePress(&orb, Qt::LeftButton, {}, QPoint(CENTRE, CENTRE));
    EXPECT_TRUE(orb.is_pressed());
    // The release is 20 px from the press but still inside the widget, so it counts as a click.
    QTest::mouseRelease(&orb, Qt::LeftButton, {}, QPoint(CENTRE + 20, CENTRE));
    EXPECT_FALSE(orb.is_pressed());
    EXPECT_EQ(clicked.count(), 1);
}

struct GestureCase {
    const char* name;
    Qt::MouseButton button;
    QPoint release_at;
    // Sends a leave event between press and release, which must cancel the press by itself.
    bool leave_between;
};
TELLWISE_PRINT_ROW_BY_NAME(GestureCase)

class MicOrbGesture : public ::testing::TestWithParam<GestureCase> {};

TEST_P(MicOrbGesture, EmitsNothing) {
    const GestureCase& row = GetParam();
    MicOrb orb;
    QSignalSpy clicked(&orb, &MicOrb::clicked);
    QTest::mousePress(&orb, row.button, {}, QPoint(CENTRE, CENTRE));
    QTest::mouseMove(&orb, row.release_at);
    if (row.leave_between) {
        QEvent leave(QEvent::Leave);
        // sendEvent delivers at once, so the pressed state can be checked on the next line, before
        // the release.
        QApplication::sendEvent(&orb, &leave);
        EXPECT_FALSE(orb.is_pressed());
    }
    QTest::mouseRelease(&orb, row.button, {}, row.release_at);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(orb.is_pressed());
}

// The widget covers coordinates 0 to 139, so -1 and 140 are the nearest points outside. The right
// and middle buttons are released at the centre, where a left click would count, so only the
// button can prevent the signal.
INSTANTIATE_TEST_SUITE_P(
    Gestures, MicOrbGesture,
    ::testing::Values(GestureCase{"dragged_out_right", Qt::LeftButton, QPoint(200, CENTRE), false},
                      GestureCase{"dragged_out_above", Qt::LeftButton, QPoint(CENTRE, -1), false},
                      GestureCase{"dragged_out_past_the_edge", Qt::LeftButton, QPoint(140, 140), true},
                      GestureCase{"right_button", Qt::RightButton, QPoint(CENTRE, CENTRE), false},
                      GestureCase{"middle_button", Qt::MiddleButton, QPoint(CENTRE, CENTRE), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MicOrb, OtherButtonsDoNotPressIt) {
    MicOrb orb;
    QTest::mousePress(&orb, Qt::RightButton, {}, QPoint(CENTRE, CENTRE));
    EXPECT_FALSE(orb.is_pressed());
    // The radius would be 45.6 if the right button had pressed the orb.
    EXPECT_DOUBLE_EQ(orb.effective_radius(), 48.0);
}
