// The splash as it is painted, and the default window's tray icon.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include "ui/startup/default_window_tray.h"
#include "ui/startup/splash_screen.h"

namespace tellwise {
namespace {

// All expected positions are in unscaled pixels, which is why a scale other than 1 stops the test
// at once.
TEST(SplashScreen, IsACentredRoundedDarkCard) {
    SplashScreen splash;
    ASSERT_EQ(splash.scale(), 1.0) << "offscreen screens have a pixel ratio of 1";
    EXPECT_EQ(splash.size(), QSize(320, 200));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Half of the space left over on each axis: an 800 x 600 screen would give (240, 200).
    EXPECT_EQ(splash.pos(), QPoint((screen.width() - 320) / 2, (screen.height() - 200) / 2));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    const QImage shot = splash.grab().toImage();
    // Halfway down and 10 px in from the left edge, so clear of the rounded corners. With alpha
    // 240 a red of 15 is stored as 14 and reads back as 14.875, so an exact comparison could miss.
    const QColor middle_left = shot.pixelColor(10, 100);
    // Premultiplied alpha rounds by one.
    EXPECT_NEAR(middle_left.red(), 15, 1);
    EXPECT_NEAR(middle_left.green(), 15, 1);
    EXPECT_NEAR(middle_left.blue(), 25, 1);
    EXPECT_EQ(middle_left.alpha(), 240);
    EXPECT_EQ(shot.pixelColor(1, 1).alpha(), 0) << "the corners are cut round";
    // The mirror image of (1, 1) in a 320 x 200 picture, so two opposite corners are covered.
    EXPECT_EQ(shot.pixelColor(318, 198).alpha(), 0);
}

// The calls build on each other: the 40 set first is what the call without a progress value has to
// keep, and 250 then has to be capped at 100. No events are processed in between, so label and bar
// must change within the call.
TEST(SplashScreen, StatusAndProgressShowAtOnce) {
    SplashScreen splash;
    EXPECT_EQ(splash.status_label()->text(), QStringLiteral("Loading..."));
    EXPECT_EQ(splash.progress_bar()->value(), 0);
    // Plain text keeps a status containing markup characters from being rendered as rich text.
    EXPECT_EQ(splash.status_label()->textFormat(), Qt::PlainText);
    splash.set_status(QStringLiteral("Creating window..."), 40);
    EXPECT_EQ(splash.status_label()->text(), QStringLiteral("Creating window..."));
    EXPECT_EQ(splash.progress_bar()->value(), 40);
    splash.set_status(QStringLiteral("Still creating"));
    EXPECT_EQ(splash.progress_bar()->value(), 40) << "no progress given keeps the bar";
    splash.set_status(QStringLiteral("Ready!"), 250);
    EXPECT_EQ(splash.progress_bar()->value(), 100);
}

// The window is never shown by the test itself, so its visibility can only come from finish().
TEST(SplashScreen, FinishShowsTheWindowAndCloses) {
    SplashScreen splash;
    splash.show();
    QWidget window;
    splash.finish(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(splash.isVisible());
}

struct TrayColourCase {
    const char* name;
    AppState state;
    QColor colour;
};

void PrintTo(const TrayColourCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayColour : public ::testing::TestWithParam<TrayColourCase> {};

TEST_P(TrayColour, ADotInTheStatesColour) {
    const QImage image = DefaultWindowTray::icon_image(GetParam().state);
    ASSERT_EQ(image.size(), QSize(32, 32));
    // QColor::name() gives #rrggbb without alpha, so opacity is checked on its own in the next
    // line.
    EXPECT_EQ(image.pixelColor(16, 16).name(), GetParam().colour.name());
    EXPECT_EQ(image.pixelColor(16, 16).alpha(), 255);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0) << "outside the circle";
    EXPECT_EQ(image.pixelColor(16, 2).alpha(), 0) << "the circle starts at 4";
    // Just inside the upper edge, where smoothing may leave a pixel partly transparent, so any
    // coverage will do.
    EXPECT_GT(image.pixelColor(16, 5).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, TrayColour,
                         ::testing::Values(TrayColourCase{"idle_grey", AppState::IDLE, QColor("#94a3b8")},
                                           TrayColourCase{"listening_red", AppState::LISTENING, QColor("#ef4444")},
                                           TrayColourCase{"processing_amber", AppState::PROCESSING, QColor("#FFB800")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultWindowTray, MenuItemsInOrderAndTheIconFollowsTheState) {
    DefaultWindowTray tray;
    QStringList items;
    // A separator has no text to compare, so it is written as "|" to pin its place in the order.
    for (QAction* action : tray.menu()->actions()) items << (action->isSeparator() ? "|" : action->text());
    EXPECT_EQ(items, (QStringList{"Show Tellwise", "Toggle Recording", "|", "Beenden"}));
    tray.show_state(AppState::LISTENING);
    EXPECT_EQ(tray.state(), AppState::LISTENING);
    // Reads the picture back from the live tray icon, so a state that was stored without
    // repainting the icon would fail here.
    const QImage shown = tray.icon()->icon().pixmap(32, 32).toImage();
    EXPECT_EQ(shown.pixelColor(16, 16).name(), QStringLiteral("#ef4444"));
}

}  // namespace
}  // namespace tellwise
