// The decorative widgets (aurora, glass card, glow button, copy notice,
// toggles, pulse, theme switch), offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "config/settings_manager.h"
#include "i18n/translation_manager.h"
#include "support/test_support.h"
#include "ui/components/animated_toggle.h"
#include "ui/components/aurora_background.h"
#include "ui/components/copy_feedback.h"
#include "ui/components/glass_card.h"
#include "ui/components/glow_button.h"
#include "ui/components/recording_pulse.h"
#include "ui/components/theme_toggle.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/theme_registry.h"

namespace tellwise {
namespace {

using namespace std::chrono_literals;

// The theme is process-wide state. It is reset on both sides of a test, so that a theme set by one
// test reaches neither the next test nor other suites.
class DecorTest : public ::testing::Test {
protected:
    void SetUp() override { ThemeManager::reset_for_tests(); }
    void TearDown() override { ThemeManager::reset_for_tests(); }
};

// Jumps to the end value without waiting. For a running animation, reaching its duration also
// stops it and emits finished, so whatever hangs on its end happens here too.
void finish(QPropertyAnimation* animation) {
    animation->setCurrentTime(animation->duration());
}

// Compares red, green and blue one by one, with the tolerance included. Alpha is ignored, so tests
// that care about it check it separately.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// grab() paints the window background of the palette first; these widgets
// are drawn over others, so they are looked at on a clear one.
QImage grab_clear(QWidget& widget) {
    // The changed palette stays on the widget after the grab.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    widget.setPalette(palette);
    return widget.grab().toImage();
}

std::string describe(QColor c) {
    return c.name(QColor::HexArgb).toStdString();
}

// --- aurora ---

struct BlobPlace {
    // The place is given in fractions of the widget: 0.4 on a 400 px wide one is pixel 160.
    double x, y, scale;
};
struct TickRow {
    const char* name;
    int ticks;
    BlobPlace blob[3];
};
TELLWISE_PRINT_ROW_BY_NAME(TickRow)

class AuroraTicks : public DecorTest, public ::testing::WithParamInterface<TickRow> {};

// Blob 1 moves in x between -0.1 and 0.05, so the middle of its swing is -0.025, where the
// whole-cycle row finds it. The untouched row has -0.1 instead, because it shows the places set at
// construction, before a tick has computed anything.
TEST_P(AuroraTicks, MoveTheBlobsAlongTheCycle) {
    AuroraBackground aurora;
    // Stopped so that the clock holds just the ticks made by hand.
    aurora.stop_animation();
    for (int i = 0; i < GetParam().ticks; ++i) aurora.tick();
    // Each tick adds 0.05 s: 75 ticks give 3.75. The small tolerance covers the rounding of
    // repeated addition.
    EXPECT_NEAR(aurora.clock(), 0.05 * GetParam().ticks, 1e-9);
    for (int b = 0; b < 3; ++b) {
        const BlobPlace& want = GetParam().blob[b];
        const AuroraBackground::Blob& got = aurora.blobs()[b];
        // The table gives up to seven decimals, which is what the 1e-6 allows for.
        EXPECT_NEAR(got.x, want.x, 1e-6) << "blob " << b + 1;
        EXPECT_NEAR(got.y, want.y, 1e-6) << "blob " << b + 1;
        EXPECT_NEAR(got.scale, want.scale, 1e-6) << "blob " << b + 1;
    }
}

// 75 ticks are a quarter cycle (3.75 s: the swing at its top), 225 three
// quarters (at its bottom, back at the start places), 300 a whole cycle.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuroraTicks,
    ::testing::Values(TickRow{"untouched", 0, {{-0.1, -0.1, 1.0}, {1.1, 1.1, 1.0}, {0.4, 0.4, 1.0}}},
                      TickRow{"quarter_cycle", 75, {{0.05, 0.1, 1.1}, {0.95, 0.9, 0.9}, {0.3895471, 0.4166330, 1.0}}},
                      TickRow{"three_quarters", 225, {{-0.1, -0.1, 1.0}, {1.1, 1.1, 1.0}, {0.4104528, 0.4166330, 1.0}}},
                      TickRow{
                          "whole_cycle", 300, {{-0.025, 0.0, 1.05}, {1.025, 1.0, 0.95}, {0.4994522, 0.3833670, 1.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecorTest, AuroraTimerRunsFromConstructionUntilStopped) {
    AuroraBackground aurora;
    EXPECT_TRUE(aurora.is_animating());
    EXPECT_TRUE(aurora.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The running timer drives the ticks.
    EXPECT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        // 0.1 s is two ticks, so the timer has to fire repeatedly and not just once.
        return aurora.clock() >= 0.1;
    }));
    aurora.stop_animation();
    EXPECT_FALSE(aurora.is_animating());
    aurora.start_animation();
    // A second start while running is allowed and leaves it animating.
    aurora.start_animation();
    EXPECT_TRUE(aurora.is_animating());
}

struct AuroraThemeRow {
    const char* name;
    std::string_view theme;
    QColor colors[3];
    double opacities[3];
};
TELLWISE_PRINT_ROW_BY_NAME(AuroraThemeRow)

class AuroraTheme : public DecorTest, public ::testing::WithParamInterface<AuroraThemeRow> {};

TEST_P(AuroraTheme, TakesTheBlobColoursAndOpacitiesOfTheTheme) {
    AuroraBackground aurora;
    aurora.stop_animation();
    // Through another theme first, so each row also shows the way back.
    ThemeManager::set_theme(GetParam().theme == THEME_DEFAULT_LIGHT ? THEME_DEFAULT_DARK : THEME_DEFAULT_LIGHT);
    // The test calls this after each theme change, so both the switch away and the switch back are
    // applied to the blobs.
    aurora.update_theme();
    ThemeManager::set_theme(GetParam().theme);
    aurora.update_theme();
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(aurora.blobs()[b].color, GetParam().colors[b]) << "blob " << b + 1;
        EXPECT_EQ(aurora.blobs()[b].color.alpha(), 255) << "only red, green and blue come from the theme";
        // Opacity is kept apart from the colour, whose own alpha stays at 255.
        EXPECT_DOUBLE_EQ(aurora.blobs()[b].opacity, GetParam().opacities[b]) << "blob " << b + 1;
    }
}

// The frost roles are transparent, and a transparent colour has red, green and blue of 0. With the
// alpha forced to 255 that becomes solid black, while the opacities are the same as in the dark
// row.
INSTANTIATE_TEST_SUITE_P(Rows, AuroraTheme,
                         ::testing::Values(AuroraThemeRow{"dark_as_at_construction",
                                                          THEME_DEFAULT_DARK,
                                                          {QColor(76, 29, 149), QColor(15, 23, 42), QColor(180, 83, 9)},
                                                          {0.6, 0.6, 0.4}},
                                           AuroraThemeRow{
                                               "light_near_black",
                                               THEME_DEFAULT_LIGHT,
                                               {QColor(0, 0, 0), QColor(0x1a, 0x1a, 0x2e), QColor(0x3d, 0x29, 0x14)},
                                               {0.5, 0.6, 0.4}},
                                           AuroraThemeRow{"frost_transparent_roles",
                                                          THEME_ARCTIC_FROST,
                                                          {QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)},
                                                          {0.6, 0.6, 0.4}}),
                         [](const auto& info) { return std::string(info.param.name); });

// No theme is set here, so these are the values of a fresh widget. The colours match the dark row
// above: 0x4c, 0x1d, 0x95 is 76, 29, 149.
TEST_F(DecorTest, AuroraStartsWithThePaletteBlobs) {
    AuroraBackground aurora;
    const auto& b = aurora.blobs();
    EXPECT_EQ(b[0].color, QColor(0x4c, 0x1d, 0x95));
    EXPECT_EQ(b[1].color, QColor(0x0f, 0x17, 0x2a));
    EXPECT_EQ(b[2].color, QColor(0xb4, 0x53, 0x09));
    EXPECT_DOUBLE_EQ(b[0].size, 0.5);
    EXPECT_DOUBLE_EQ(b[1].size, 0.5);
    EXPECT_DOUBLE_EQ(b[2].size, 0.4);
}

TEST_F(DecorTest, AuroraPaintsTheBackgroundAndBlobsInsideTheRoundedShape) {
    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    AuroraBackground aurora;
    aurora.stop_animation();
    aurora.update_theme();
    // At 400 px the blob places fall on whole pixels.
    aurora.resize(400, 400);
    const QImage image = grab_clear(aurora);
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 10) << "the corner lies outside the 28 px radius";
    // Far from every blob: the page colour itself.
    const QColor page = image.pixelColor(200, 380);
    EXPECT_TRUE(near(page, QColor("#f8f6f3"), 2)) << describe(page);
    // The third blob's centre (0.4, 0.4): its brown at 0.4 over the page.
    const QColor blob = image.pixelColor(160, 160);
    // For red, 0.6 * 248 + 0.4 * 61 is 173.2, cut to 173. The page keeps 0.6 because the third
    // blob's opacity is 0.4.
    const QColor want(static_cast<int>(0.6 * 0xf8 + 0.4 * 0x3d), static_cast<int>(0.6 * 0xf6 + 0.4 * 0x29),
                      static_cast<int>(0.6 * 0xf3 + 0.4 * 0x14));
    // A wider tolerance than for the plain page, since this pixel is a blend and not a flat fill.
    EXPECT_TRUE(near(blob, want, 8)) << describe(blob) << " vs " << describe(want);
}

// --- glass card ---

struct RadiusRow {
    const char* name;
    // An empty value means that the corner is not passed on and has to keep its radius.
    std::optional<int> tl, tr, bl, br;
    GlassCard::Radii want;
    std::pair<int, int> span;  // of the highlight, on a 300 px card
};
TELLWISE_PRINT_ROW_BY_NAME(RadiusRow)

class GlassCardRadii : public DecorTest, public ::testing::WithParamInterface<RadiusRow> {};

TEST_P(GlassCardRadii, ChangeOnlyTheCornersGiven) {
    GlassCard card;
    // The highlight span depends on the width, so the size is fixed before it is read.
    card.resize(300, 200);
    const RadiusRow& row = GetParam();
    card.set_corner_radius(row.tl, row.tr, row.bl, row.br);
    EXPECT_EQ(card.corner_radii(), row.want);
    EXPECT_EQ(card.highlight_span(), row.span);
    // One call brings back 28 for all four corners, whatever the row changed, and the highlight
    // follows.
    card.reset_corner_radius();
    EXPECT_EQ(card.corner_radii(), (GlassCard::Radii{28, 28, 28, 28}));
    EXPECT_EQ(card.highlight_span(), (std::pair<int, int>{14, 286}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GlassCardRadii,
    ::testing::Values(
        RadiusRow{"left_squared", 0, std::nullopt, 0, std::nullopt, {0, 28, 0, 28}, {7, 293}},
        RadiusRow{"right_squared", std::nullopt, 0, std::nullopt, 0, {28, 0, 28, 0}, {7, 293}},
        RadiusRow{"all_squared", 0, 0, 0, 0, {0, 0, 0, 0}, {0, 300}},
        RadiusRow{"none_given", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {28, 28, 28, 28}, {14, 286}},
        RadiusRow{"odd_mean_cut_to_pixels", 5, 10, std::nullopt, std::nullopt, {5, 10, 28, 28}, {3, 296}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecorTest, GlassCardCarriesItsShadow) {
    GlassCard card;
    // The cast gives null both for no effect and for one of another kind, so the assertion below
    // covers both.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_DOUBLE_EQ(shadow->blurRadius(), 50);
    EXPECT_EQ(shadow->offset(), QPointF(0, 25));
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 128));
    EXPECT_TRUE(card.testAttribute(Qt::WA_StyledBackground));
    EXPECT_FALSE(card.autoFillBackground());
}

// A squared corner is filled to its very pixel; a rounded one leaves it clear.
TEST_F(DecorTest, GlassCardPaintsSquaredAndRoundedCorners) {
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    QWidget host;
    host.resize(300, 200);
    // Owned by the host, which deletes it.
    auto* card = new GlassCard(&host);
    card->setGraphicsEffect(nullptr);  // the shadow would tint the clear corners
    card->setGeometry(0, 0, 300, 200);
    // The top-left and bottom-left corners are squared. The top-right is passed as empty and the
    // bottom-right is left out, so both keep their 28 px.
    card->set_corner_radius(0, std::nullopt, 0);
    const QImage image = grab_clear(*card);
    const int w = image.width(), h = image.height();
    // Sampled one pixel in from the edges, where a 28 px curve leaves the card clear but a square
    // corner is filled.
    EXPECT_GT(image.pixelColor(1, 1).alpha(), 180) << "top-left, squared";
    EXPECT_GT(image.pixelColor(1, h - 2).alpha(), 180) << "bottom-left, squared";
    EXPECT_EQ(image.pixelColor(w - 2, 1).alpha(), 0) << "top-right, rounded";
    EXPECT_EQ(image.pixelColor(w - 2, h - 2).alpha(), 0) << "bottom-right, rounded";
    // The middle is the frost fill: white at alpha 200.
    const QColor middle = image.pixelColor(w / 2, h / 2);
    // The alpha is compared with a small tolerance because the fill has passed through painting.
    EXPECT_NEAR(middle.alpha(), 200, 3);

    card->reset_corner_radius();
    const QImage round = grab_clear(*card);
    EXPECT_EQ(round.pixelColor(1, 1).alpha(), 0) << "top-left, rounded again";
}

// --- glow button ---

TEST_F(DecorTest, GlowButtonGlowsOnlyWhileThePointerIsOver) {
    GlowButton button(QStringLiteral("Go"));
    EXPECT_EQ(button.glow_color(), QColor("#8b5cf6"));
    EXPECT_EQ(button.graphicsEffect(), nullptr);
    // The events are made by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent() delivers at once, so the effect can be checked without running the event loop.
    QApplication::sendEvent(&button, &enter);
    auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    ASSERT_NE(glow, nullptr);
    EXPECT_DOUBLE_EQ(glow->blurRadius(), 15);
    EXPECT_EQ(glow->offset(), QPointF(0, 0));
    EXPECT_EQ(glow->color(), QColor("#8b5cf6"));
    // Recolours the effect that is already shown: `glow` still points to it and reports the new
    // colour. An alpha of 0.4 is 0.4 * 255 = 102.
    button.set_glow_color(QStringLiteral("rgba(239, 68, 68, 0.4)"));
    EXPECT_EQ(glow->color(), QColor(239, 68, 68, 102));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // The effect is taken off the button, not just made invisible, and the old `glow` pointer must
    // not be used from here on.
    EXPECT_EQ(button.graphicsEffect(), nullptr);
    // Entering again after a colour change glows in the new colour.
    QApplication::sendEvent(&button, &enter);
    // Fetched again, because leaving removed the earlier effect and entering made another.
    glow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->color(), QColor(239, 68, 68, 102));
}

TEST_F(DecorTest, GlowButtonTakesItsColourFromConstruction) {
    // Declared before the button so that it is destroyed after it. In the other order the parent
    // would try to delete a child that lives on the stack.
    QWidget parent;
    GlowButton button(QStringLiteral("Stop"), &parent, QStringLiteral("#ef4444"));
    EXPECT_EQ(button.text(), "Stop");
    EXPECT_EQ(button.parentWidget(), &parent);
    EXPECT_EQ(button.glow_color(), QColor("#ef4444"));
}

// --- copy notice ---

TEST_F(DecorTest, CopyFeedbackShowsCentredAboveTheBottom) {
    QWidget parent;
    parent.resize(400, 300);
    // A child counts as visible only when its parent is shown, so isVisible() below needs this.
    parent.show();
    auto* notice = new CopyFeedback(&parent);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(notice->text(), "Copied!");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    notice->show_feedback();
    EXPECT_TRUE(notice->isVisible());
    // Centred by the notice's own width, which the last check here requires to be more than 0.
    EXPECT_EQ(notice->x(), (400 - notice->width()) / 2);
    // The top edge is 60 px above the parent's bottom: y is 240 for a height of 300.
    EXPECT_EQ(notice->y(), 300 - 60);
    EXPECT_GT(notice->width(), 0);
    // The notice hides by a timer, and timers fire only while events are processed.
    EXPECT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return notice->isHidden();
    }));
}

// Shown again before it went, it stays the full time after the second call,
// not only what was left of the first.
TEST_F(DecorTest, CopyFeedbackShownTwiceStaysTheFullTimeAfterTheSecond) {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    auto* notice = new CopyFeedback(&parent);
    QElapsedTimer since_first;
    // Started before the notice is shown, so the 500 ms below are not counted short.
    since_first.start();
    notice->show_feedback();
    ASSERT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return since_first.elapsed() >= 500;
    }));
    // If the first notice has already gone, the second call is an ordinary first showing and the
    // test would prove nothing.
    if (notice->isHidden()) GTEST_SKIP() << "the machine stalled past the first notice's whole time";
    QElapsedTimer since_second;
    since_second.start();
    notice->show_feedback();
    EXPECT_TRUE(notice->hide_timer().isActive());
    // The full time is 1200 ms. At least 500 ms of the first showing are over, so a timer that was
    // not restarted would have about 700 left at most.
    EXPECT_GT(notice->hide_timer().remainingTime(), 1100);
    // Polled more closely than usual, so that the measured time is near the real moment of hiding.
    ASSERT_TRUE(test::wait_until(
        [&] {
            QApplication::processEvents();
            return notice->isHidden();
        },
        30s, 2ms));
    // Timers may fire up to 5% early.
    EXPECT_GE(since_second.elapsed(), 1140) << "hidden by the first call's time-out";
}

// --- animated toggle ---

struct SameStateRow {
    const char* name;
    bool initial;
    bool animate;
};
TELLWISE_PRINT_ROW_BY_NAME(SameStateRow)

class AnimatedToggleSameState : public DecorTest, public ::testing::WithParamInterface<SameStateRow> {};

TEST_P(AnimatedToggleSameState, EmitsNothing) {
    AnimatedToggle toggle(nullptr, GetParam().initial);
    // Attached after construction; the initial state is therefore not part of what is counted.
    QSignalSpy spy(&toggle, &AnimatedToggle::toggled);
    toggle.setChecked(GetParam().initial, GetParam().animate);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(toggle.isChecked(), GetParam().initial);
    EXPECT_EQ(toggle.animation()->state(), QAbstractAnimation::Stopped);
    // 22 is the knob's resting place when checked, 3 when unchecked. Setting the same state must
    // leave it exactly there.
    EXPECT_DOUBLE_EQ(toggle.circle_position(), GetParam().initial ? 22.0 : 3.0);
}

// Both states with and without animation, since each way of setting could emit on its own.
INSTANTIATE_TEST_SUITE_P(Rows, AnimatedToggleSameState,
                         ::testing::Values(SameStateRow{"checked_animated", true, true},
                                           SameStateRow{"checked_at_once", true, false},
                                           SameStateRow{"unchecked_animated", false, true},
                                           SameStateRow{"unchecked_at_once", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecorTest, AnimatedTogglePressTogglesWithAnimation) {
    AnimatedToggle toggle;
    toggle.show();
    EXPECT_EQ(toggle.size(), QSize(50, 28));
    EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy spy(&toggle, &AnimatedToggle::toggled);
    // A press without a release is enough to toggle.
    QTest::mousePress(&toggle, Qt::LeftButton, {}, QPoint(10, 14));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(toggle.isChecked());
    QPropertyAnimation* a = toggle.animation();
    EXPECT_EQ(a->state(), QAbstractAnimation::Running);
    EXPECT_EQ(a->duration(), 200);
    EXPECT_EQ(a->easingCurve().type(), QEasingCurve::OutCubic);
    // The animation runs from the unchecked resting place to the checked one.
    EXPECT_DOUBLE_EQ(a->startValue().toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(a->endValue().toDouble(), 22.0);

    // Back while on the way: from where the knob is now.
    a->setCurrentTime(50);
    // At 50 of 200 ms the out-cubic curve has covered 1 - 0.75^3, about 0.58 of the way, so the
    // knob is near 14.
    const double midway = toggle.circle_position();
    // The knob must be strictly between the ends. If it were at one of them, the start value
    // checked below could not tell a restart from the current place from one at a fixed end.
    ASSERT_GT(midway, 3.0);
    ASSERT_LT(midway, 22.0);
    QTest::mousePress(&toggle, Qt::LeftButton, {}, QPoint(10, 14));
    EXPECT_FALSE(toggle.isChecked());
    // The way back begins where the knob is, so it does not jump to 22 first.
    EXPECT_DOUBLE_EQ(a->startValue().toDouble(), midway);
    EXPECT_DOUBLE_EQ(a->endValue().toDouble(), 3.0);
    finish(a);
    EXPECT_DOUBLE_EQ(toggle.circle_position(), 3.0);

    QTest::mousePress(&toggle, Qt::RightButton, {}, QPoint(10, 14));
    // Two from the left presses before; the right press adds none.
    EXPECT_EQ(spy.count(), 2) << "only the left button toggles";
}

TEST_F(DecorTest, AnimatedToggleWithoutAnimationMovesAtOnceAndPaintsItsState) {
    AnimatedToggle toggle;
    QSignalSpy spy(&toggle, &AnimatedToggle::toggled);
    // The second argument turns the animation off, but the signal is still sent once.
    toggle.setChecked(true, false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(toggle.circle_position(), 22.0);
    EXPECT_EQ(toggle.animation()->state(), QAbstractAnimation::Stopped);
    QImage on = toggle.grab().toImage();
    // With the knob on the right, x = 8 lies on the free track and shows the colour of the checked
    // state.
    EXPECT_TRUE(near(on.pixelColor(8, 14), QColor("#22c55e"), 2)) << describe(on.pixelColor(8, 14));
    // The position is the knob's left edge. Its middle is 11 px further on, so 22 gives 33 and 3
    // gives 14 in the unchecked check below.
    EXPECT_TRUE(near(on.pixelColor(33, 14), Qt::white, 2)) << "knob at 22: " << describe(on.pixelColor(33, 14));

    toggle.setChecked(false, false);
    QImage off = toggle.grab().toImage();
    // With the knob back on the left, the free track is now on the right, so the sample moves to x
    // = 42.
    EXPECT_TRUE(near(off.pixelColor(42, 14), QColor("#71717a"), 2)) << describe(off.pixelColor(42, 14));
    EXPECT_TRUE(near(off.pixelColor(14, 14), Qt::white, 2)) << "knob at 3: " << describe(off.pixelColor(14, 14));
}

// --- recording pulse ---

TEST_F(DecorTest, RecordingPulseRestartsBothAnimationsOnASecondTrigger) {
    QWidget host;
    host.resize(200, 200);
    // The pulse is a child, so it can become visible only in a shown host.
    host.show();
    auto* pulse = new RecordingPulse(&host);
    pulse->resize(200, 200);
    EXPECT_TRUE(pulse->testAttribute(Qt::WA_TransparentForMouseEvents));
    pulse->trigger_pulse();
    EXPECT_TRUE(pulse->isVisible());
    QPropertyAnimation* radius = pulse->radius_animation();
    QPropertyAnimation* opacity = pulse->opacity_animation();
    EXPECT_EQ(radius->duration(), 400);
    EXPECT_EQ(opacity->duration(), 400);
    EXPECT_EQ(radius->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(opacity->easingCurve().type(), QEasingCurve::Linear);
    // Both are moved halfway by hand. The opacity falls evenly from 0.6 to 0, so it is about 0.3
    // here, while the out-cubic radius has already gone from 40 to about 75.
    radius->setCurrentTime(200);
    opacity->setCurrentTime(200);
    // Makes sure that the values have left their start; otherwise a restart could not be seen in
    // them.
    ASSERT_GT(pulse->pulse_radius(), 40.0);
    ASSERT_LT(pulse->pulse_opacity(), 0.6);

    pulse->trigger_pulse();
    EXPECT_EQ(radius->state(), QAbstractAnimation::Running);
    EXPECT_EQ(opacity->state(), QAbstractAnimation::Running);
    EXPECT_EQ(radius->currentTime(), 0);
    EXPECT_EQ(opacity->currentTime(), 0);
    // The values are back at their start at once, before the animations have had a chance to
    // advance.
    EXPECT_DOUBLE_EQ(pulse->pulse_radius(), 40.0);
    EXPECT_DOUBLE_EQ(pulse->pulse_opacity(), 0.6);
    EXPECT_TRUE(pulse->isVisible()) << "the cut-short pulse must not hide the new one";

    // Finishing the fade alone hides the pulse, so hiding hangs on the opacity and not on the
    // radius.
    finish(opacity);
    EXPECT_TRUE(pulse->isHidden());
}

TEST_F(DecorTest, RecordingPulseHidesWhenItsFadeEnds) {
    QWidget host;
    host.resize(200, 200);
    host.show();
    auto* pulse = new RecordingPulse(&host, QStringLiteral("#ef4444"));
    pulse->trigger_pulse();
    EXPECT_TRUE(pulse->isVisible());
    // Here the animations run in real time, driven by the events processed in the wait.
    EXPECT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return pulse->isHidden();
    }));
    // Both animations take 400 ms, so when the fade has ended the radius has reached its full 80
    // as well.
    EXPECT_DOUBLE_EQ(pulse->pulse_opacity(), 0.0);
    EXPECT_DOUBLE_EQ(pulse->pulse_radius(), 80.0);
}

TEST_F(DecorTest, RecordingPulsePaintsACircleOfItsColourAtTheCurrentOpacity) {
    RecordingPulse pulse(nullptr, QStringLiteral("#f59e0b"));
    pulse.resize(200, 200);
    // Radius and opacity are set directly, so the painting is tested without an animation.
    pulse.set_pulse_radius(50);
    pulse.set_pulse_opacity(0.6);
    QImage image = pulse.grab().toImage();
    const QColor centre = image.pixelColor(100, 100);
    // 0.6 * 255 is 153.
    EXPECT_NEAR(centre.alpha(), 153, 3);
    EXPECT_TRUE(near(centre, QColor("#f59e0b"), 3)) << describe(centre);
    // 55 px below the centre is 5 px beyond the radius, which keeps clear of the softened edge.
    EXPECT_LT(image.pixelColor(100, 100 + 55).alpha(), 5) << "outside the radius";
    pulse.set_pulse_opacity(0.0);
    image = pulse.grab().toImage();
    EXPECT_LT(image.pixelColor(100, 100).alpha(), 5) << "nothing is painted at opacity 0";
}

// --- theme switch ---

// The knob's colour in the middle of the knob at `position`.
QColor knob_colour(ThemeToggle& toggle) {
    // Grabs the toggle afresh, so the position must be final before the call; tests finish the
    // animation first.
    const QImage image = toggle.grab().toImage();
    const double h = toggle.height(), w = toggle.width();
    const double knob = h - 4;
    // The point lies a fifth of the knob's size in from its left and top, which is still inside
    // the circle. For a 56 by 28 toggle the knob is 24 wide, so x is 6 at position 0 and 34 at
    // position 1, and y is 6.
    const int cx = static_cast<int>(2 + (w - h) * toggle.position() + knob * 0.2);
    return image.pixelColor(cx, static_cast<int>(2 + knob * 0.2));
}

std::string saved_theme_id() {
    const std::string text = test::read_file(get_settings_manager().path());
    const auto at = text.find("theme_id:");
    if (at == std::string::npos) return "<none>";
    const auto end = text.find('\n', at);
    // 9 is the length of "theme_id:". If the value is on a last line without a line break, the
    // computed length is too large and substr() cuts it at the end of the text.
    std::string value = text.substr(at + 9, end - at - 9);
    // Blanks and quotes are stripped from both ends, so a quoted and a plain value compare equal.
    // If nothing else is there, the result is empty.
    value.erase(0, value.find_first_not_of(" '\""));
    value.erase(value.find_last_not_of(" '\"") + 1);
    return value;
}

TEST_F(DecorTest, ThemeToggleUnderFrostShowsTheSunAndAClickSwitchesToDarkAndSaves) {
    // This test writes the settings file, so the location is checked before the first save.
    ASSERT_TRUE(get_settings_manager().path().string().find("appdata") != std::string::npos);
    get_settings().theme_id = "arctic_frost";
    get_settings_manager().save();
    // Fixes the starting point; a later difference in the file then comes from the click.
    ASSERT_EQ(saved_theme_id(), "arctic_frost");

    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    ThemeToggle toggle;
    toggle.show();
    EXPECT_EQ(toggle.size(), QSize(56, 28));
    // 0 is the light side, and frost counts as light.
    EXPECT_DOUBLE_EQ(toggle.position(), 0.0);
    const QColor sun = knob_colour(toggle);
    EXPECT_GT(sun.red(), 230) << describe(sun);
    EXPECT_LT(sun.blue(), 40) << "the light side's amber knob, got " << describe(sun);
    const QImage light = toggle.grab().toImage();
    // With the knob on the left, x = 48 is free track. For the dark side the knob is on the right
    // and x = 8 is used.
    EXPECT_TRUE(near(light.pixelColor(48, 14), QColor("#e2e8f0"), 3)) << describe(light.pixelColor(48, 14));

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(ThemeManager::get_theme_id(), THEME_DEFAULT_DARK);
    EXPECT_EQ(saved_theme_id(), "default_dark");
    // The theme has changed and is saved by now, while the knob has just started to move; finish()
    // brings it to its end before the pixels are read.
    EXPECT_DOUBLE_EQ(toggle.animation()->endValue().toDouble(), 1.0);
    EXPECT_EQ(toggle.animation()->duration(), 200);
    EXPECT_EQ(toggle.animation()->easingCurve().type(), QEasingCurve::OutCubic);
    finish(toggle.animation());
    EXPECT_DOUBLE_EQ(toggle.position(), 1.0);
    const QColor moon = knob_colour(toggle);
    EXPECT_TRUE(near(moon, QColor("#94a3b8"), 24)) << "the dark side's grey knob, got " << describe(moon);
    const QImage dark = toggle.grab().toImage();
    EXPECT_TRUE(near(dark.pixelColor(8, 14), QColor("#1a1a2e"), 3)) << describe(dark.pixelColor(8, 14));

    QTest::mouseClick(&toggle, Qt::LeftButton);
    // From dark a click goes to the default light theme, not back to the frost theme that was in
    // use before.
    EXPECT_EQ(ThemeManager::get_theme_id(), THEME_DEFAULT_LIGHT);
    EXPECT_EQ(saved_theme_id(), "default_light");
}

TEST_F(DecorTest, ThemeToggleFollowsThemeChangesMadeElsewhere) {
    ThemeToggle toggle;
    // After the reset in SetUp() the theme is a dark one, so a new toggle starts at 1.
    EXPECT_DOUBLE_EQ(toggle.position(), 1.0);
    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    // The toggle reacts within set_theme(), with no event processing in between.
    EXPECT_EQ(toggle.animation()->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(toggle.animation()->endValue().toDouble(), 0.0);
    finish(toggle.animation());
    EXPECT_DOUBLE_EQ(toggle.position(), 0.0);
    // Light to frost: the light side already shows, nothing moves.
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    EXPECT_EQ(toggle.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(toggle.position(), 0.0);
    ThemeManager::set_theme(THEME_DEFAULT_DARK);
    // The last change is left to run by itself, which shows that the animation also arrives
    // without being pushed.
    EXPECT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return toggle.position() == 1.0;
    }));
}

// Its listener goes with it: theme changes after it is destroyed must not
// reach freed memory.
TEST_F(DecorTest, DestroyedThemeToggleIsNotCalledAgain) {
    auto first = std::make_unique<ThemeToggle>();
    auto second = std::make_unique<ThemeToggleWithLabel>(true);
    first.reset();
    second.reset();
    // Created after the others are gone. It shows that listeners still registered go on being
    // called.
    ThemeToggle survivor;
    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    ThemeManager::toggle();
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    // The labelled switch is among the destroyed widgets, so the language is changed too. It goes
    // back to "en" because the fixture resets the theme but not the language.
    ASSERT_TRUE(get_translator().set_language("de"));
    ASSERT_TRUE(get_translator().set_language("en"));
    // The changes end with frost, so the knob's goal is the light side. It had begun at 1 on the
    // dark side.
    EXPECT_EQ(survivor.animation()->endValue().toDouble(), 0.0);
}

TEST_F(DecorTest, ThemeToggleWithLabelShowsTheLabelOnlyWhenAsked) {
    ThemeToggleWithLabel with(true);
    ASSERT_NE(with.label(), nullptr);
    EXPECT_EQ(with.label()->text(), "Theme");
    ASSERT_NE(with.toggle(), nullptr);
    auto* row = qobject_cast<QHBoxLayout*>(with.layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), 8);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
    // The label and the toggle. Without the label, one item is left below.
    EXPECT_EQ(row->count(), 2);
    // A style sheet reaches the palette when the widget is polished, which otherwise waits until
    // it is shown.
    with.label()->ensurePolished();
    EXPECT_EQ(with.label()->palette().color(QPalette::WindowText).name(), "#64748b");

    ThemeToggleWithLabel without(false);
    EXPECT_EQ(without.label(), nullptr);
    EXPECT_EQ(without.layout()->count(), 1);
}

TEST_F(DecorTest, ThemeToggleSquareModeDrawsTheIconAlone) {
    ThemeToggle toggle;
    // Equal width and height select the icon drawing without track and knob.
    toggle.setFixedSize(40, 40);
    QImage dark = grab_clear(toggle);
    // The crescent: grey at the moon's left edge, cut away at its upper right.
    const double s = 0.45 * 40, r = 0.4 * s;
    // The moon's size is 0.45 * 40 = 18 and its radius 0.4 * 18 = 7.2. The left edge is at 12.8,
    // and 2 px further in gives x = 14.
    const QColor left_edge = dark.pixelColor(static_cast<int>(20 - r + 2), 20);
    EXPECT_TRUE(near(left_edge, QColor("#94a3b8"), 10)) << describe(left_edge);
    // 0.6 and 0.3 of the radius are 4.32 and 2.16, so the point is (24, 17). It lies inside the
    // moon's circle, so a full disc would be grey there.
    const QColor cut = dark.pixelColor(static_cast<int>(20 + 0.6 * r), static_cast<int>(20 - 0.3 * r));
    EXPECT_LT(cut.alpha(), 10) << "the crescent's cut-out, got " << describe(cut);

    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    // The icon is read once the switch to the light side is complete, not while it is under way.
    finish(toggle.animation());
    QImage light = grab_clear(toggle);
    // The sun has no cut-out, so its middle shows the plain colour.
    EXPECT_TRUE(near(light.pixelColor(20, 20), QColor("#FFB800"), 3)) << describe(light.pixelColor(20, 20));
}

}  // namespace
}  // namespace tellwise
