// The default window: frame geometry, sidebars, dragging and resizing with
// the mouse, theme and language, and its listeners.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <filesystem>

#include "main_window_test_support.h"
#include "ui/components/aurora_background.h"
#include "ui/components/glass_card.h"
#include "ui/components/history_item.h"
#include "ui/components/mic_orb.h"
#include "ui/main_window/dictation_card.h"
#include "ui/main_window/frame_border_overlay.h"
#include "ui/main_window/frame_edge_handle.h"
#include "ui/main_window/settings_stand_in_sidebar.h"
#include "ui/main_window/sidebar_resize_handle.h"
#include "ui/main_window/window_frame.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"

namespace tellwise {
namespace {

using test::send_mouse;
using window_geometry::Edge;

// The fixture starts without a window, so each test calls make_window() itself and can first fill
// the store or prepare dialogs. The store, theme and language start afresh for each test, because
// GoogleTest builds a new fixture object every time.
class WindowTest : public ::testing::Test, public test::WindowFixture {};

// The container's geometry is relative to the window, so adding the window's own position gives
// screen coordinates. At the start that is (4, 4) moved by (740, 182), which is (744, 186).
// Comparing this value before and after a sidebar opens shows whether the card moved under the
// user's eyes.
QRect card_on_screen(const TellwiseWindow& w) {
    return w.main_container()->geometry().translated(w.geometry().topLeft());
}

TEST_F(WindowTest, OpensFramelessAndTranslucentCentredAtTheScreensSize) {
    TellwiseWindow& w = make_window();
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    // The position follows from the 1920 x 1040 area the fixture passes in: (1920 - 439) / 2
    // rounds down to 740 and (1040 - 676) / 2 is 182. The window is not shown here, so its
    // geometry and its children's must already be right after construction.
    EXPECT_EQ(w.geometry(), QRect(740, 182, 439, 676));
    EXPECT_EQ(w.minimumSize(), QSize(400, 620));
    // A 4 pixel margin runs around the content, so 439 x 676 leaves 431 x 668. The card and the
    // aurora are placed relative to this container and fill it from (0, 0).
    EXPECT_EQ(w.main_container()->geometry(), QRect(4, 4, 431, 668));
    EXPECT_EQ(w.card()->geometry(), QRect(0, 0, 431, 668));
    EXPECT_EQ(w.aurora()->geometry(), QRect(0, 0, 431, 668));
    // The fixture's user name is "ab" and its model name is "base"; the subtitle puts the name in
    // capitals.
    EXPECT_EQ(w.card()->subtitle_label()->text(), QStringLiteral("AB'S TELLWISE AI"));
    EXPECT_EQ(w.card()->status_label()->text(), QStringLiteral("Loading model..."));
    EXPECT_EQ(w.card()->sub_status_label()->text(), QStringLiteral("Whisper base"));
}

TEST_F(WindowTest, SidebarsWidenTheWindowOnTheirSideAndLeaveTheCardInPlace) {
    TellwiseWindow& w = make_window();
    w.show();
    const QRect start = w.geometry();
    const QRect card = card_on_screen(w);

    QTest::mouseClick(w.card()->history_button(), Qt::LeftButton);
    EXPECT_TRUE(w.history_open());
    EXPECT_TRUE(w.card()->history_button()->isChecked());
    // The left edge moves out by the sidebar's 280 pixels while the right edge stays: x goes from
    // 740 to 460 and the width from 439 to 719. The container then starts at 284 inside the
    // window, and 460 + 284 is again 744 on the screen.
    EXPECT_EQ(w.geometry(), QRect(start.x() - 280, start.y(), start.width() + 280, start.height()));
    EXPECT_EQ(card_on_screen(w), card);
    // The minimum grows with each open sidebar so the card keeps its share: 400 + 280 is 680, and
    // 240 more for the settings sidebar gives 920.
    EXPECT_EQ(w.minimumWidth(), 680);
    EXPECT_TRUE(w.history_sidebar()->isVisible());
    EXPECT_EQ(w.history_sidebar()->geometry(), QRect(4, 4, 280, start.height() - 8));
    EXPECT_TRUE(w.history_resize_handle()->isVisible());
    // The card loses its rounding on the side where a sidebar joins it. The history sidebar sets
    // the first and third radii to 0, the settings sidebar the second and fourth, and closing one
    // brings its pair back to 28.
    EXPECT_EQ((GlassCard::Radii{0, 28, 0, 28}), w.card()->corner_radii());

    QTest::mouseClick(w.card()->settings_button(), Qt::LeftButton);
    EXPECT_TRUE(w.settings_open());
    // The settings sidebar adds its width on the right, so the left edge and the card hold still
    // while the window reaches 439 + 280 + 240 = 959.
    EXPECT_EQ(w.geometry().width(), start.width() + 280 + 240);
    EXPECT_EQ(card_on_screen(w), card);
    EXPECT_EQ(w.minimumWidth(), 920);
    EXPECT_EQ((GlassCard::Radii{0, 0, 0, 0}), w.card()->corner_radii());

    QTest::mouseClick(w.card()->settings_button(), Qt::LeftButton);
    EXPECT_FALSE(w.settings_open());
    EXPECT_FALSE(w.card()->settings_button()->isChecked());
    EXPECT_EQ((GlassCard::Radii{0, 28, 0, 28}), w.card()->corner_radii());
    EXPECT_FALSE(w.settings_sidebar()->isVisible());

    QTest::mouseClick(w.card()->history_button(), Qt::LeftButton);
    // Closing has to undo opening exactly. An error of a pixel in either direction would make the
    // window creep across the screen with repeated toggling.
    EXPECT_EQ(w.geometry(), start);
    EXPECT_EQ(card_on_screen(w), card);
    EXPECT_EQ(w.minimumWidth(), 400);
    EXPECT_FALSE(w.history_resize_handle()->isVisible());
    EXPECT_EQ((GlassCard::Radii{28, 28, 28, 28}), w.card()->corner_radii());
}

TEST_F(WindowTest, DraggingTheHistoryEdgeStopsAtItsLimitsAndNeverSqueezesTheCard) {
    TellwiseWindow& w = make_window();
    w.show();
    w.set_history_open(true);
    // The boundary between the history sidebar and the card lies at the 4 pixel margin plus the
    // sidebar's default 280. The events go straight to the window, which tests the frame's own
    // edge detection and not the resize handle.
    const int edge_x = 4 + 280;
    const QPoint local(edge_x, 300);
    const QPoint global = w.mapToGlobal(local);
    send_mouse(&w, QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton);
    // Without a running drag the moves below would count as hovering and the width checks would
    // fail for a misleading reason, so the test stops here.
    ASSERT_TRUE(w.frame()->is_dragging_history_edge());
    // The pointer asks for 280 + 400 = 680, and the width is held at the upper limit of 500.
    send_mouse(&w, QEvent::MouseMove, local + QPoint(400, 0), global + QPoint(400, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.sidebars().history_width, 500);
    // The card keeps the width of a window without sidebars: the window grew.
    EXPECT_EQ(w.main_container()->width(), 400 - 8);
    // The parts add up to 4 + 500 + 392 + 4 = 900, more than the 719 the window had before the
    // drag, so it has to widen while the button is still down.
    EXPECT_GE(w.width(), w.minimumWidth());
    // Measured from the press, this asks for 280 - 200 = 80, which is held at the lower limit of
    // 250.
    send_mouse(&w, QEvent::MouseMove, local - QPoint(200, 0), global - QPoint(200, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.sidebars().history_width, 250);
    EXPECT_GT(w.main_container()->width(), 0);
    send_mouse(&w, QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(w.frame()->is_dragging_history_edge());

    // A narrower sidebar gives back its own width when it closes.
    const QRect open = w.geometry();
    w.set_history_open(false);
    EXPECT_EQ(w.geometry().x(), open.x() + 250);
    EXPECT_EQ(w.geometry().width(), open.width() - 250);
}

TEST_F(WindowTest, ASidebarsResizeHandleChangesItsWidthWithinTheRange) {
    TellwiseWindow& w = make_window();
    w.show();
    w.set_settings_open(true);
    SidebarResizeHandle* handle = w.settings_resize_handle();
    ASSERT_TRUE(handle->isVisible());
    // The sidebar begins at the window's width less 4 and 240, and the handle starts 4 pixels
    // before that, reaching over the card. Local x 4 of the handle, where the press lands, is
    // therefore right on the boundary.
    EXPECT_EQ(handle->geometry().x(), w.width() - 4 - 240 - 4);
    const QPoint global = handle->mapToGlobal(QPoint(4, 100));
    send_mouse(handle, QEvent::MouseButtonPress, QPoint(4, 100), global, Qt::LeftButton, Qt::LeftButton);
    // The local point stays the same in every move and just the screen position changes, because
    // the handle itself travels with the boundary. Moving 60 to the left widens a sidebar on the
    // right: 240 + 60 is 300.
    send_mouse(handle, QEvent::MouseMove, QPoint(4, 100), global - QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.sidebars().settings_width, 300);
    EXPECT_EQ(w.settings_sidebar()->width(), 300);
    // Going 500 to the right of the press would make the width negative; it ends at the lower
    // limit of 200, which is not the 250 of the history sidebar.
    send_mouse(handle, QEvent::MouseMove, QPoint(4, 100), global + QPoint(500, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.sidebars().settings_width, 200);
    send_mouse(handle, QEvent::MouseButtonRelease, QPoint(4, 100), global, Qt::LeftButton, Qt::NoButton);
    // The card takes up the space the sidebar gave back: its right edge meets the sidebar's left
    // edge with no gap or overlap.
    EXPECT_EQ(w.main_container()->x() + w.main_container()->width(), w.width() - 4 - 200);
}

struct PressRow {
    const char* name;
    // In window coordinates; the test finds the child under this point.
    QPoint local;
    bool moves;
};
TELLWISE_PRINT_ROW_BY_NAME(PressRow)

class DragZone : public WindowTest, public ::testing::WithParamInterface<PressRow> {};

// The press goes to the child under the point, so a child that keeps the press for itself stops
// the drag. The move and the release go to the window directly. The size is checked too, since a
// press mistaken for an edge would resize instead of move.
TEST_P(DragZone, OnlyTheTopAreaMovesTheWindow) {
    TellwiseWindow& w = make_window();
    w.show();
    const QRect start = w.geometry();
    const PressRow& row = GetParam();
    const QPoint global = start.topLeft() + row.local;
    test::press_window_at(w, row.local, global);
    send_mouse(&w, QEvent::MouseMove, row.local + QPoint(30, 20), global + QPoint(30, 20), Qt::NoButton,
               Qt::LeftButton);
    send_mouse(&w, QEvent::MouseButtonRelease, row.local, global + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.size(), start.size());
    // A drag shifts the window by the pointer's full travel of (30, 20); otherwise it has to stay
    // exactly where it was.
    EXPECT_EQ(w.pos(), row.moves ? start.topLeft() + QPoint(30, 20) : start.topLeft());
}

INSTANTIATE_TEST_SUITE_P(Presses, DragZone,
                         ::testing::Values(PressRow{"header_at_50", QPoint(200, 50), true},
                                           PressRow{"card_at_120", QPoint(200, 120), false},
                                           PressRow{"transcript_area", QPoint(200, 500), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TheBottomEdgeHandleStopsAtTheMinimumHeight) {
    TellwiseWindow& w = make_window();
    w.show();
    // The index relies on the order in which the window creates its handles, which the next check
    // guards.
    FrameEdgeHandle* bottom = w.edge_handles()[1];
    ASSERT_EQ(bottom->edge(), Edge::BOTTOM);
    // The strip is 6 pixels high at the bottom and leaves 8 pixels free at each end, where the
    // corners take over.
    EXPECT_EQ(bottom->geometry(), QRect(8, 676 - 6, 439 - 16, 6));
    const QPoint global = bottom->mapToGlobal(QPoint(100, 3));
    send_mouse(bottom, QEvent::MouseButtonPress, QPoint(100, 3), global, Qt::LeftButton, Qt::LeftButton);
    send_mouse(bottom, QEvent::MouseMove, QPoint(100, 3), global - QPoint(0, 50), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.height(), 626);
    // A step below the minimum is dropped as a whole and not shortened to 620, so the height of
    // the last accepted step remains. The sidebar widths behave differently and are held at their
    // limits.
    send_mouse(bottom, QEvent::MouseMove, QPoint(100, 3), global - QPoint(0, 100), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.height(), 626);  // 576 would be under 620: the step is refused
    // Each move is measured from the press, not from the previous step: 676 + 24 is 700, whereas
    // adding to the current 626 would give 650.
    send_mouse(bottom, QEvent::MouseMove, QPoint(100, 3), global + QPoint(0, 24), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.height(), 700);
    send_mouse(bottom, QEvent::MouseButtonRelease, QPoint(100, 3), global, Qt::LeftButton, Qt::NoButton);
    // The handles and the overlay follow the new size.
    EXPECT_EQ(bottom->geometry(), QRect(8, 700 - 6, 439 - 16, 6));
    EXPECT_EQ(w.border_overlay()->geometry(), w.rect());
    EXPECT_EQ(w.main_container()->height(), 700 - 8);
}

TEST_F(WindowTest, ResizingFromTheLeftStopsAtTheMinimumWithTheSidebarsOpen) {
    TellwiseWindow& w = make_window();
    w.show();
    w.set_history_open(true);
    const QRect start = w.geometry();  // 719 wide, minimum 680
    // Two pixels from the left lies inside the 4 pixel margin, where the window itself takes the
    // mouse and no child covers it.
    const QPoint local(2, 300);
    const QPoint global = start.topLeft() + local;
    send_mouse(&w, QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(w.frame()->is_resizing());
    send_mouse(&w, QEvent::MouseMove, local, global + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    // Resizing from the left changes position and width together, so the right edge stays put: x
    // grows by 30 and the width falls from 719 to 689.
    EXPECT_EQ(w.geometry(), QRect(start.x() + 30, start.y(), start.width() - 30, start.height()));
    send_mouse(&w, QEvent::MouseMove, local, global + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.width(), start.width() - 30);  // 659 would be under 680
    // The card alone pays for the narrower window: 689 - 8 - 280 leaves 401, and the sidebar keeps
    // its width.
    EXPECT_EQ(w.main_container()->width(), start.width() - 30 - 8 - 280);
    send_mouse(&w, QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton);
}

TEST_F(WindowTest, HoveringTheCornerShowsTheDiagonalCursorAndAGreenHighlight) {
    TellwiseWindow& w = make_window();
    w.show();
    const QPoint corner(w.width() - 3, w.height() - 3);
    const QImage before = w.grab().toImage();
    // No button is held, so this is a hover and not a resize. The point lies 3 pixels from both
    // edges and so counts as the corner, not as one of the two sides.
    send_mouse(&w, QEvent::MouseMove, corner, w.mapToGlobal(corner), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.border_overlay()->hovered(), Edge::BOTTOM_RIGHT);
    EXPECT_EQ(w.cursor().shape(), Qt::SizeFDiagCursor);
    const QImage after = w.grab().toImage();
    const QPoint inside(w.width() - 10, w.height() - 10);
    const QColor b = before.pixelColor(inside), a = after.pixelColor(inside);
    // Comparing how far green exceeds red, before and after, detects the tint without fixing an
    // exact colour that would depend on what is painted underneath. The margin of 10 keeps small
    // rendering differences from passing as a highlight.
    EXPECT_GT(a.green() - a.red(), b.green() - b.red() + 10) << test::describe(b) << " -> " << test::describe(a);

    const QPoint middle(200, 300);
    // Leaving the edge has to clear both the highlight and the cursor, or the resize cursor would
    // stay over the card.
    send_mouse(&w, QEvent::MouseMove, middle, w.mapToGlobal(middle), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.border_overlay()->hovered(), Edge::NONE);
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, CornersOutsideTheRoundedShapeStayTransparent) {
    TellwiseWindow& w = make_window();
    w.set_history_open(true);
    const QImage image = w.grab().toImage();
    // The window is a plain rectangle to the system and its round shape exists just in what it
    // paints, so the corner pixels must have alpha 0. The third check, in the middle of the top
    // edge, rules out an image that is transparent altogether.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(image.width() / 2, 2).alpha(), 255);
}

struct ThemeRow {
    const char* name;
    std::string_view theme;
    QColor window_background;  // the window's own fill, between the edge and the card
    // Serves for the card as well as the sidebar; a lightness under 100 counts as dark.
    bool sidebar_dark;
    // Stands for both visible and animating: a hidden aurora must not keep its animation running.
    bool aurora_shown;
};
TELLWISE_PRINT_ROW_BY_NAME(ThemeRow)

class ThemeChange : public WindowTest, public ::testing::WithParamInterface<ThemeRow> {};

TEST_P(ThemeChange, RestylesTheWindowTheCardAndTheSidebars) {
    const ThemeRow& row = GetParam();
    TellwiseWindow& w = make_window();
    w.set_history_open(true);
    w.show();
    // Switching to a different theme first makes the next call a real change. Otherwise a row
    // whose theme was already active could pass on the styles from construction, without the
    // window reacting to anything.
    ThemeManager::set_theme(row.theme == THEME_DEFAULT_DARK ? THEME_DEFAULT_LIGHT : THEME_DEFAULT_DARK);
    ThemeManager::set_theme(row.theme);

    const QImage image = w.grab().toImage();
    const QColor fill = image.pixelColor(3, 300);
    EXPECT_TRUE(test::near_colour(fill, row.window_background, 6)) << test::describe(fill);
    // With the history sidebar open, x from 4 to 284 belongs to it, so this point is well inside.
    const QColor sidebar = image.pixelColor(150, 400);
    EXPECT_EQ(sidebar.lightness() < 100, row.sidebar_dark) << test::describe(sidebar);
    // Inside the card, between the transcript and the footer.
    const QPoint in_card = w.main_container()->geometry().topLeft() + QPoint(w.main_container()->width() / 2, 596);
    const QColor card = image.pixelColor(in_card);
    EXPECT_EQ(card.lightness() < 100, row.sidebar_dark) << test::describe(card);
    EXPECT_EQ(w.aurora()->isVisible(), row.aurora_shown);
    EXPECT_EQ(w.aurora()->is_animating(), row.aurora_shown);
    // Styles come from the theme's builders, applied again.
    EXPECT_EQ(w.card()->transcript()->styleSheet(), get_transcript_style());
    EXPECT_EQ(w.card()->close_button()->styleSheet(), get_button_secondary_style());
    EXPECT_TRUE(w.card()->title_label()->styleSheet().contains(get_theme_colors().qs("TEXT_PRIMARY")));
    EXPECT_TRUE(w.history_sidebar()->search_field()->styleSheet().contains(get_theme_colors().qs("TEXT_PRIMARY")));
}

INSTANTIATE_TEST_SUITE_P(
    Themes, ThemeChange,
    ::testing::Values(ThemeRow{"dark", THEME_DEFAULT_DARK, QColor(0, 0, 0), true, true},
                      ThemeRow{"light", THEME_DEFAULT_LIGHT, QColor(0xf8, 0xf6, 0xf3), false, true},
                      ThemeRow{"frost", THEME_ARCTIC_FROST, QColor(0xee, 0xf2, 0xf6), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, LanguageChangeRereadsTheTextsButLeavesABusyStatusLine) {
    TellwiseWindow& w = make_window();
    // In IDLE the status line is a standing prompt, so a language change may replace it. In
    // LISTENING below it reports something in progress and has to stay, while the title and the
    // button still change.
    w.show_state(AppState::IDLE);
    w.show_status(QStringLiteral("Tap to speak"), QStringLiteral("Press Ctrl+Space"));
    ASSERT_TRUE(get_translator().set_language("de"));
    EXPECT_EQ(w.card()->title_label()->text(), QStringLiteral("Diktat"));
    EXPECT_EQ(w.card()->close_button()->text(), QStringLiteral("Tellwise beenden"));
    EXPECT_EQ(w.card()->status_label()->text(), QStringLiteral("Zum Sprechen klicken"));
    // The store is empty in this test, hence the zero.
    EXPECT_EQ(w.card()->total_words_label()->text(), QStringLiteral("0 Wörter"));
    EXPECT_EQ(w.history_sidebar()->title_label()->text(), QStringLiteral("Verlauf"));
    EXPECT_EQ(w.history_sidebar()->search_field()->placeholderText(), QStringLiteral("Verlauf durchsuchen..."));

    w.show_state(AppState::LISTENING);
    w.show_status(QStringLiteral("LISTENING..."), QStringLiteral("Press Ctrl+Space"));
    ASSERT_TRUE(get_translator().set_language("ro"));
    EXPECT_EQ(w.card()->title_label()->text(), QStringLiteral("Dictare"));
    EXPECT_EQ(w.card()->close_button()->text(), QStringLiteral("Închideți Tellwise"));
    EXPECT_EQ(w.card()->status_label()->text(), QStringLiteral("LISTENING..."));
}

TEST_F(WindowTest, ADestroyedWindowHearsNoMoreThemeOrLanguageChanges) {
    {
        TellwiseWindow& w = make_window();
        w.show();
        w.set_history_open(true);
    }
    // The window goes while the translator and the theme manager live on, since both are global.
    // The block above ends first so that its reference is not left pointing at a destroyed window.
    window().reset();
    // Each would reach freed widgets if a listener had been left behind.
    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    ASSERT_TRUE(get_translator().set_language("de"));
    ASSERT_TRUE(get_translator().set_language("en"));
    // A second window registers afresh and follows the theme.
    TellwiseWindow& again = make_window();
    // The last theme set was the frost one, whose background is light, so a black pixel here shows
    // that the new window received this change.
    ThemeManager::set_theme(THEME_DEFAULT_DARK);
    EXPECT_TRUE(test::near_colour(again.grab().toImage().pixelColor(3, 300), QColor(0, 0, 0), 6));
}

TEST_F(WindowTest, DictatedMarkupIsShownAsTypedNeverRendered) {
    TellwiseWindow& w = make_window();
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\"><b>bold</b> & <a href=x>link</a>");
    w.show_transcript(hostile);
    QTextEdit* t = w.card()->transcript();
    EXPECT_EQ(t->toPlainText(), hostile);
    EXPECT_FALSE(t->acceptRichText());
    // The document's own HTML tells text from formatting: typed markup appears escaped as &lt;img,
    // whereas interpreted markup would appear as real tags. Plain text alone would not show how
    // the document stores it.
    const QString html = t->document()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img")));

    w.show_status(hostile, hostile);
    w.show_recording_clock(hostile);
    w.show_progress(hostile);
    for (QLabel* label : {w.card()->status_label(), w.card()->sub_status_label(), w.card()->recording_stats_label(),
                          w.card()->progress_label()}) {
        // A QLabel left on its default format guesses whether a string is rich text. Its text()
        // returns the same string either way, so the format is the check that matters.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_EQ(label->text(), hostile);
    }
}

TEST_F(WindowTest, ClickingAHistoryEntryShowsItsTextAndClosesTheSidebar) {
    store().add("<b>first</b> note", 2.0, 2);
    store().add("second note", 3.0, 2);
    TellwiseWindow& w = make_window();
    w.show();
    w.set_history_open(true);
    // The newest entry comes first, so items[1] is the one added first. These pointers are used
    // again after the sidebar has closed and reopened, so the cards have to survive that.
    const auto items = w.history_sidebar()->items();
    ASSERT_EQ(items.size(), 2u);
    emit items[1]->clicked(items[1]->get_data());
    EXPECT_EQ(w.card()->transcript()->toPlainText(), QStringLiteral("<b>first</b> note"));
    EXPECT_TRUE(items[1]->is_active());
    EXPECT_FALSE(items[0]->is_active());
    EXPECT_FALSE(w.history_open());
    EXPECT_FALSE(w.card()->history_button()->isChecked());

    // While audio is at stake a click changes nothing.
    w.set_history_open(true);
    w.show_state(AppState::LISTENING);
    w.show_transcript(QStringLiteral("live words"));
    emit items[0]->clicked(items[0]->get_data());
    EXPECT_EQ(w.card()->transcript()->toPlainText(), QStringLiteral("live words"));
    EXPECT_TRUE(w.history_open());
}

TEST_F(WindowTest, PersonalisationSetsTheTitleAndOneFontOnTranscriptAndCards) {
    store().add("an entry", 1, 2);
    TellwiseWindow& w = make_window();
    // The first argument becomes the window title as it stands; the second is a key that selects
    // the font family checked below.
    w.apply_personalization(QStringLiteral("Ada's Tellwise AI"), QStringLiteral("code_tech"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ada's Tellwise AI"));
    const QString family = w.card()->transcript()->font().family();
    EXPECT_EQ(family, QStringLiteral("JetBrains Mono"));
    for (HistoryItem* card : w.history_sidebar()->items()) {
        const auto labels = card->findChildren<QLabel*>();
        const bool any =
            std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->font().family() == family; });
        EXPECT_TRUE(any) << "no label of the card in " << family.toStdString();
    }
    // The subtitle is built from the user name given at construction, so the new title leaves it
    // alone.
    EXPECT_EQ(w.card()->subtitle_label()->text(), QStringLiteral("AB'S TELLWISE AI"));
}

TEST_F(WindowTest, TheSettingsSidebarsExportWritesTheHistory) {
    store().add("exported words", 1, 2);
    QString written;
    // These stand in for the real dialogs, which would block the test waiting for a user. They are
    // the history sidebar's, although the button sits in the settings sidebar, because both
    // exports share them.
    HistorySidebar::Dialogs dialogs{
        .confirm = [](const QString&, const QString&) { return false; },
        .save_file = [&](const QString&, const QString&,
                         const QString&) { return QString::fromStdString((dir() / "out.txt").string()); },
        .inform = [&](const QString& title, const QString&, bool) { written = title; }};
    TellwiseWindow& w = make_window(std::move(dialogs));
    w.set_settings_open(true);
    QTest::mouseClick(w.settings_sidebar()->export_button(), Qt::LeftButton);
    EXPECT_EQ(written, QStringLiteral("Export Complete"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "out.txt"));
    // The button starts an action and must not stay pressed like a toggle.
    EXPECT_FALSE(w.settings_sidebar()->export_button()->isChecked());
}

struct StateRow {
    const char* name;
    AppState state;
    OrbState orb;
    // The label checks use isVisible(), which is false for children of a hidden window, so the
    // test shows the window first.
    bool clock_shown, progress_shown, aurora_animating;
};
TELLWISE_PRINT_ROW_BY_NAME(StateRow)

class WindowStates : public WindowTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(WindowStates, ShowTheOrbAndTheLinesOfTheState) {
    const StateRow& row = GetParam();
    TellwiseWindow& w = make_window();
    w.show();
    w.show_state(AppState::PROCESSING);  // every line shown or hidden anew
    // LISTENING turns on the clock, the progress line and the aurora, so the idle row must then
    // hide both lines and the processing row must hide the clock and stop the aurora. The
    // listening row sets the same state twice, which must change nothing.
    w.show_state(AppState::LISTENING);
    w.show_state(row.state);
    EXPECT_EQ(w.card()->orb()->state(), row.orb);
    EXPECT_EQ(w.card()->recording_stats_label()->isVisible(), row.clock_shown);
    EXPECT_EQ(w.card()->progress_label()->isVisible(), row.progress_shown);
    EXPECT_EQ(w.aurora()->is_animating(), row.aurora_animating);
    // Recording and processing both count as protected, since a dictation could be lost in either.
    EXPECT_EQ(w.is_protected_state(), row.state != AppState::IDLE);
}

INSTANTIATE_TEST_SUITE_P(
    States, WindowStates,
    ::testing::Values(StateRow{"idle", AppState::IDLE, OrbState::IDLE, false, false, true},
                      StateRow{"listening", AppState::LISTENING, OrbState::RECORDING, true, true, true},
                      StateRow{"processing", AppState::PROCESSING, OrbState::PROCESSING, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellwise
