// The collapsible sidebar and its statistics, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "i18n/translation_manager.h"
#include "support/test_support.h"
#include "ui/components/aurora_background.h"
#include "ui/components/external_sidebar.h"
#include "ui/components/history_item.h"
#include "ui/components/history_item_compact.h"
#include "ui/components/stats_section.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/theme_registry.h"

namespace tellwise {
namespace {

// Every test starts and ends in the dark theme, in English.
class SidebarTest : public ::testing::Test {
protected:
    // Theme and language are process-wide state that outlives a single widget, so both are put
    // back before the body runs.
    void SetUp() override {
        ThemeManager::reset_for_tests();
        // Switching to the language already in use may report false; the second operand accepts
        // that, so setup fails only when English is really not in force.
        ASSERT_TRUE(get_translator().set_language("en") || current_language() == "en");
    }
    // Runs even after a failed assertion in the body, so a test that stopped while in German or in
    // a light theme does not pass that state on to the next one.
    void TearDown() override {
        get_translator().set_language("en");
        ThemeManager::reset_for_tests();
    }
};

// Jumps an animation to its last moment. Setting the time to the full duration applies the end
// value and stops a running animation at once, so tests need no event loop and no waiting.
void finish(QPropertyAnimation* animation) {
    animation->setCurrentTime(animation->duration());
}

// Carries out pending deleteLater() calls. Such objects are normally freed when control returns to
// the event loop, which these test bodies do not run; the null receiver means the deletions of all
// objects are processed.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A fully open sidebar, shown and laid out.
std::unique_ptr<ExternalSidebar> open_sidebar(const QString& position, int width = 240) {
    // The same width serves as the expanded width and as the widget's size. The caller owns the
    // sidebar, and its destruction takes along the child widgets added to it.
    auto sidebar = std::make_unique<ExternalSidebar>(position, width);
    sidebar->resize(width, 600);
    sidebar->expand();
    // expand() only starts the animation. Without this jump the tests would begin with a sidebar
    // that is open by its flag but not yet at full width.
    finish(sidebar->width_animation());
    return sidebar;
}

TEST_F(SidebarTest, StartsClosedHiddenAndZeroWide) {
    ExternalSidebar left("left");
    // Built without arguments to pin the defaults: the settings name and, below, an expanded width
    // of 240.
    ExternalSidebar right;
    EXPECT_EQ(left.objectName(), "historySidebar");
    EXPECT_EQ(right.objectName(), "settingsSidebar");
    for (ExternalSidebar* s : {&left, &right}) {
        EXPECT_FALSE(s->is_open());
        EXPECT_TRUE(s->isHidden());
        EXPECT_EQ(s->sidebar_width(), 0);
        // Minimum and maximum are both 0, which fixes the width: a surrounding layout cannot hand
        // the closed sidebar any space.
        EXPECT_EQ(s->minimumWidth(), 0);
        EXPECT_EQ(s->maximumWidth(), 0);
        EXPECT_EQ(s->minimumHeight(), 580);
        EXPECT_TRUE(s->inner_container()->isHidden());
        // The target width is kept apart from the current one, so it reads 240 while the sidebar
        // is 0 wide.
        EXPECT_EQ(s->expanded_width(), 240);
    }
}

// One scenario: the calls made in order on a closed sidebar, the exact arguments toggled() must
// carry, and the state left at the end.
struct ToggleRow {
    const char* name;
    std::vector<const char*> calls;
    std::vector<bool> emitted;
    bool open_after;
};
TELLWISE_PRINT_ROW_BY_NAME(ToggleRow)

class SidebarToggledSignal : public SidebarTest, public ::testing::WithParamInterface<ToggleRow> {};

TEST_P(SidebarToggledSignal, EmitsOncePerChange) {
    ExternalSidebar sidebar("left");
    QSignalSpy spy(&sidebar, &ExternalSidebar::toggled);
    // Copying each name into a std::string makes the comparisons below compare text; on the raw
    // char pointers == would compare addresses.
    for (const std::string call : GetParam().calls) {
        if (call == "expand") sidebar.expand();
        if (call == "collapse") sidebar.collapse();
        if (call == "toggle") sidebar.toggle();
    }
    std::vector<bool> got;
    for (const QList<QVariant>& args : spy) got.push_back(args.at(0).toBool());
    // Comparing whole vectors checks number, order and values together. For expand, collapse,
    // collapse the result must be {true, false}: the second collapse changes nothing and so must
    // add no third entry.
    EXPECT_EQ(got, GetParam().emitted);
    // No animation has been finished at this point, so the open state has to change with the call
    // itself and not when the width arrives at its target.
    EXPECT_EQ(sidebar.is_open(), GetParam().open_after);
    EXPECT_EQ(sidebar.is_expanded(), GetParam().open_after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarToggledSignal,
    ::testing::Values(ToggleRow{"expand_twice", {"expand", "expand"}, {true}, true},
                      ToggleRow{"collapse_when_closed", {"collapse"}, {}, false},
                      ToggleRow{"expand_collapse_collapse", {"expand", "collapse", "collapse"}, {true, false}, false},
                      ToggleRow{"toggle_three_times", {"toggle", "toggle", "toggle"}, {true, false, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the duration handed to the constructor as its third argument.
class SidebarAnimation : public SidebarTest, public ::testing::WithParamInterface<int> {};

TEST_P(SidebarAnimation, RunsOneHundredMillisecondsOutCubicWhateverTheDurationGiven) {
    // The width of 260 differs from the default of 240, so the end value checked below can only
    // come from this argument.
    ExternalSidebar sidebar("right", 260, GetParam());
    sidebar.expand();
    QPropertyAnimation* a = sidebar.width_animation();
    EXPECT_EQ(a->duration(), 100);
    EXPECT_EQ(a->easingCurve().type(), QEasingCurve::OutCubic);
    // The animation finds its target by this string, so it must match the name of the Qt property
    // that sets the sidebar's width.
    EXPECT_EQ(a->propertyName(), "sidebarWidth");
    EXPECT_EQ(a->state(), QAbstractAnimation::Running);
    EXPECT_EQ(a->endValue().toInt(), 260);
    // The frame must be visible as soon as the opening starts; otherwise the growth would run
    // unseen and the sidebar would appear in one jump.
    EXPECT_TRUE(sidebar.isVisible());
    finish(a);
    EXPECT_EQ(sidebar.sidebar_width(), 260);
    EXPECT_EQ(sidebar.width(), 260);
    EXPECT_FALSE(sidebar.inner_container()->isHidden());
}

// Covers zero, the value in force itself, and two longer durations; each must still end up as 100.
INSTANTIATE_TEST_SUITE_P(Durations, SidebarAnimation, ::testing::Values(0, 100, 300, 400));

TEST_F(SidebarTest, CollapseKeepsTheInnerContainerVisibleUntilTheWidthReachesZero) {
    auto sidebar = open_sidebar("left");
    sidebar->collapse();
    QPropertyAnimation* a = sidebar->width_animation();
    ASSERT_EQ(a->state(), QAbstractAnimation::Running);
    EXPECT_EQ(a->startValue().toInt(), 240);
    EXPECT_EQ(a->endValue().toInt(), 0);
    int previous = 240;
    // Moves the animation by hand in 5 ms steps, so the outcome does not depend on the machine's
    // speed. Time 100 is left to finish(), because the container is expected to be hidden there.
    for (int ms = 5; ms < 100; ms += 5) {
        a->setCurrentTime(ms);
        // The remaining width is 240 times (1 - ms/100) cubed. At 80 ms that is 1.92 and at 85 ms
        // 0.81, so an integer width can be 0 well before the animation ends, and from then on the
        // container may already be hidden.
        const int w = sidebar->sidebar_width();
        if (w == 0) break;  // OutCubic may round to 0 just before the end
        // Equality is allowed because neighbouring steps can give the same whole number of pixels
        // near the flat end of the curve.
        EXPECT_LE(w, previous) << "at " << ms << " ms";
        EXPECT_FALSE(sidebar->inner_container()->isHidden()) << "at " << ms << " ms, width " << w;
        previous = w;
    }
    finish(a);
    EXPECT_EQ(sidebar->sidebar_width(), 0);
    EXPECT_EQ(sidebar->width(), 0);
    EXPECT_TRUE(sidebar->inner_container()->isHidden());
    EXPECT_FALSE(sidebar->is_open());
}

TEST_F(SidebarTest, ReversingMidwayAnimatesFromTheCurrentWidth) {
    auto sidebar = open_sidebar("right");
    sidebar->collapse();
    // With OutCubic, 30 ms leaves 0.7 cubed, or 0.343, of the 240 pixels: about 82.
    sidebar->width_animation()->setCurrentTime(30);
    const int midway = sidebar->sidebar_width();
    // These two guards give the start value check its meaning: at 0 or 240 it would also pass for
    // an animation that restarts from one of the ends.
    ASSERT_GT(midway, 0);
    ASSERT_LT(midway, 240);
    sidebar->expand();
    // Starting from anything but the width on screen would make the sidebar jump when the user
    // reverses it.
    EXPECT_EQ(sidebar->width_animation()->startValue().toInt(), midway);
    EXPECT_EQ(sidebar->width_animation()->endValue().toInt(), 240);
    finish(sidebar->width_animation());
    EXPECT_EQ(sidebar->sidebar_width(), 240);
}

struct EdgeRow {
    const char* name;
    const char* position;
};
TELLWISE_PRINT_ROW_BY_NAME(EdgeRow)

class SidebarNarrowing : public SidebarTest, public ::testing::WithParamInterface<EdgeRow> {};

// While the frame narrows, the content slides with the edge that touches the
// main card instead of squeezing.
TEST_P(SidebarNarrowing, KeepsTheContentAgainstTheMainCard) {
    auto sidebar = open_sidebar(GetParam().position);
    // Sets the width directly, without the animation, which leaves 240 pixels of content in a
    // frame of 100.
    sidebar->set_sidebar_width(100);
    const QRect inner = sidebar->inner_container()->geometry();
    EXPECT_EQ(inner.width(), 240);
    // QRect::right() is left + width - 1, so content ending with a 100 pixel frame has right()
    // equal to 99 and starts at x = -140. On the other side it starts at 0 and its last 140 pixels
    // are cut off at the right.
    if (std::string(GetParam().position) == "left")
        EXPECT_EQ(inner.right(), 99) << "the left sidebar's content must end at its right edge";
    else
        EXPECT_EQ(inner.left(), 0) << "the right sidebar's content must start at its left edge";
}

INSTANTIATE_TEST_SUITE_P(Rows, SidebarNarrowing, ::testing::Values(EdgeRow{"left", "left"}, EdgeRow{"right", "right"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One click scenario over three items, given by index: which item starts checked and which one is
// clicked.
struct NavRow {
    const char* name;
    int initially_active;  // -1: none
    int clicked;
};
TELLWISE_PRINT_ROW_BY_NAME(NavRow)

class SidebarNavigation : public SidebarTest, public ::testing::WithParamInterface<NavRow> {};

TEST_P(SidebarNavigation, LeavesOnlyTheClickedItemChecked) {
    auto sidebar = open_sidebar("right");
    // The callbacks hold a reference to this vector and their own index by value. It gets its full
    // size first, so each callback has a slot to count in.
    std::vector<int> calls(3, 0);
    std::vector<QPushButton*> items;
    const char* keys[3] = {"general", "models", "about"};
    for (int i = 0; i < 3; ++i)
        items.push_back(sidebar->add_nav_item(
            QStringLiteral("•"), QStringLiteral("Item %1").arg(i), keys[i], [&calls, i] { ++calls[i]; },
            i == GetParam().initially_active));
    sidebar->show();
    QTest::mouseClick(items[GetParam().clicked], Qt::LeftButton);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->isChecked(), i == GetParam().clicked) << "item " << i;
        // The callback must run once for the clicked item, even if that item was checked
        // beforehand, and not at all for its neighbours.
        EXPECT_EQ(calls[i], i == GetParam().clicked ? 1 : 0) << "item " << i;
    }
    // Twice more on the same item: still the only one checked.
    QTest::mouseClick(items[GetParam().clicked], Qt::LeftButton);
    // A plain checkable button would uncheck itself on the second click. The sidebar has to keep
    // the current page's item checked and still run its callback, hence the count of 2.
    EXPECT_TRUE(items[GetParam().clicked]->isChecked());
    EXPECT_EQ(calls[GetParam().clicked], 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, SidebarNavigation,
                         ::testing::Values(NavRow{"second_of_three", 0, 1}, NavRow{"second_already_checked", 1, 1},
                                           NavRow{"none_checked_yet", -1, 1}, NavRow{"last_from_first", 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SidebarTest, NavItemCarriesItsTextKeyClassAndCursor) {
    ExternalSidebar sidebar;
    // Neither a callback nor the active flag is passed, so the item has to start unchecked.
    QPushButton* item = sidebar.add_nav_item(QStringLiteral("⚙"), QStringLiteral("General"), "general");
    // The padding is part of the text: two spaces, the icon, four spaces, the label.
    EXPECT_EQ(item->text(), QStringLiteral("  ⚙    General"));
    EXPECT_EQ(item->property("page_key").toString(), "general");
    // Style sheets can select on this dynamic property, so its spelling is a contract with the
    // theme's rules; the section header below has its own.
    EXPECT_EQ(item->property("class").toString(), "navItem");
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(item->minimumHeight(), 44);
    EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);
    QLabel* header = sidebar.add_section_header(QStringLiteral("Appearance"));
    // The header's text itself is converted to capitals, so code reading it back gets the changed
    // string.
    EXPECT_EQ(header->text(), "APPEARANCE");
    EXPECT_EQ(header->property("class").toString(), "sectionHeader");
}

TEST_F(SidebarTest, NewHistoryCardsGoToTheTop) {
    ExternalSidebar sidebar("left");
    auto* first = new QLabel(QStringLiteral("first"));
    auto* second = new QLabel(QStringLiteral("second"));
    sidebar.add_history_item(first);
    sidebar.add_history_item(second);
    QVBoxLayout* content = sidebar.content_layout();
    // Exactly two entries: the column adds no stretch or spacer of its own, so layout indexes
    // match the cards.
    ASSERT_EQ(content->count(), 2);
    EXPECT_EQ(content->itemAt(0)->widget(), second);
    EXPECT_EQ(content->itemAt(1)->widget(), first);
    // The label was created without a parent. Adding it hands it to the content widget, which from
    // then on deletes it.
    EXPECT_EQ(first->parentWidget(), sidebar.content_widget());
}

TEST_F(SidebarTest, ClearHistoryRemovesOnlyTheContentColumn) {
    auto sidebar = open_sidebar("left");
    auto* search = new QLabel(QStringLiteral("search"));
    sidebar->add_fixed_header_widget(search);
    sidebar->update_stats(QStringLiteral("4"), 17, 2);
    QPointer<QLabel> watch_search = search;
    // A QPointer turns null when its object is destroyed, so it can be tested after the deletion
    // where a raw pointer would dangle.
    QPointer<QLabel> card_a = new QLabel(QStringLiteral("a"));
    QPointer<QLabel> card_b = new QLabel(QStringLiteral("b"));
    sidebar->add_history_item(card_a);
    sidebar->add_history_item(card_b);
    // A stretch is a layout item without a widget, so clearing has to cope with an entry for which
    // widget() is null.
    sidebar->add_stretch();

    sidebar->clear_history();
    // The layout is empty straight away, while the cards themselves may live on until their
    // deferred deletion is processed.
    EXPECT_EQ(sidebar->content_layout()->count(), 0);
    flush_deletes();
    EXPECT_TRUE(card_a.isNull());
    EXPECT_TRUE(card_b.isNull());

    flush_deletes();
    ASSERT_FALSE(watch_search.isNull()) << "the fixed header's widget was deleted";
    EXPECT_EQ(search->parentWidget(), sidebar->fixed_header());
    // indexOf() returns -1 for a widget the layout does not hold, so this shows the search field
    // is still laid out and not merely still a child.
    EXPECT_GE(sidebar->fixed_header()->layout()->indexOf(search), 0);
    StatsSection* stats = sidebar->get_stats_section();
    ASSERT_NE(stats, nullptr);
    EXPECT_FALSE(stats->isHidden());
    // The statistics keep their numbers: clearing the cards is not a reset of the session.
    EXPECT_EQ(stats->row_value(0)->text(), "4");
    EXPECT_EQ(stats->row_value(1)->text(), "17");

    // The column takes new cards afterwards.
    auto* card_c = new QLabel(QStringLiteral("c"));
    sidebar->add_history_item(card_c);
    EXPECT_EQ(sidebar->content_layout()->itemAt(0)->widget(), card_c);
}

// A card asking for the column to be cleared from its own click must not be
// deleted under its feet.
TEST_F(SidebarTest, ClearHistoryFromACardsOwnSignalDoesNotDeleteItMidSignal) {
    auto sidebar = open_sidebar("left");
    auto* card = new QPushButton(QStringLiteral("delete all"));
    sidebar->add_history_item(card);
    QObject::connect(card, &QPushButton::clicked, sidebar.get(), [&] { sidebar->clear_history(); });
    QPointer<QPushButton> watch = card;
    // The click is delivered synchronously, so clear_history() runs inside the button's own mouse
    // handling, which continues after the slot returns. An immediate delete would leave that code
    // working on a freed object.
    QTest::mouseClick(card, Qt::LeftButton);
    // Only here, with the click handled completely, may the card go.
    flush_deletes();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(sidebar->content_layout()->count(), 0);
}

TEST_F(SidebarTest, ClearedNavigationItemsAreForgotten) {
    ExternalSidebar sidebar;
    sidebar.add_nav_item(QStringLiteral("a"), QStringLiteral("A"), "a");
    sidebar.clear_history();
    flush_deletes();
    // The sidebar keeps its own list of navigation buttons besides the layout. Clearing has to
    // empty both, or the list would be left with dangling pointers.
    EXPECT_TRUE(sidebar.nav_items().empty());
    QPushButton* b = sidebar.add_nav_item(QStringLiteral("b"), QStringLiteral("B"), "b");
    sidebar.show();
    QTest::mouseClick(b, Qt::LeftButton);  // walks the item list: must not touch the deleted one
    EXPECT_TRUE(b->isChecked());
}

// Content widgets opt in to theme updates by declaring update_theme() for
// Qt's meta-object (the aurora does); others are left alone.
TEST_F(SidebarTest, UpdateThemeReachesContentWidgetsThatHaveOne) {
    auto sidebar = open_sidebar("left");
    auto* themed = new AuroraBackground();
    // Stopped so that the colours compared below do not depend on animation ticks.
    themed->stop_animation();
    sidebar->add_history_item(themed);
    // A widget without update_theme() in the same column: the walk has to pass over it without
    // failing.
    sidebar->add_history_item(new QLabel(QStringLiteral("plain")));
    auto* outside = new AuroraBackground();
    outside->stop_animation();
    sidebar->add_fixed_header_widget(outside);

    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    sidebar->update_theme();
    EXPECT_EQ(themed->blobs()[0].color, QColor(0, 0, 0)) << "the content column's widget was not updated";
    EXPECT_DOUBLE_EQ(themed->blobs()[0].opacity, 0.5);
    // This widget keeps its dark colour although the theme has changed, which also shows that
    // set_theme() alone does not recolour an aurora: the new colour above came through the
    // sidebar.
    EXPECT_EQ(outside->blobs()[0].color, QColor(0x4c, 0x1d, 0x95)) << "only the content column is walked";
}

// The history cards are the content column's real tenants: both kinds follow
// a theme change made through the sidebar.
TEST_F(SidebarTest, UpdateThemeRestylesTheHistoryCards) {
    auto sidebar = open_sidebar("left");
    const HistoryEntry entry(nlohmann::json{{"text", "a note"}, {"words", 2}});
    auto* card = new HistoryItem(entry);
    auto* compact = new HistoryItemCompact(entry);
    sidebar->add_history_item(card);
    sidebar->add_history_item(compact);
    // Taken before the switch, to prove later that the sheet really changed.
    const QString dark_card = card->styleSheet();

    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    sidebar->update_theme();
    // Cards built after the switch serve as the reference, so the test need not repeat any style
    // text and keeps working when the styles are edited.
    const HistoryItem fresh(entry);
    const HistoryItemCompact fresh_compact(entry);
    // Without this check the equality below could hold simply because the sheet does not depend on
    // the theme.
    EXPECT_NE(card->styleSheet(), dark_card);
    EXPECT_EQ(card->styleSheet(), fresh.styleSheet());
    EXPECT_EQ(compact->styleSheet(), fresh_compact.styleSheet());
}

// One theme and side, with the title colour and the background pixel expected for them.
struct LookRow {
    const char* name;
    std::string_view theme;
    const char* position;
    QColor title;
    QPointF probe;  // where the gradient is sampled, as fractions of (w - 1, h - 1)
    QColor expected;
};
TELLWISE_PRINT_ROW_BY_NAME(LookRow)

class SidebarLook : public SidebarTest, public ::testing::WithParamInterface<LookRow> {};

// Compares channel by channel and ignores alpha. The default of 3 allows for rounding in gradients
// and rendering; a larger value makes a negative check stricter, because more colours count as
// near.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_P(SidebarLook, FollowsTheTheme) {
    const LookRow& row = GetParam();
    ThemeManager::set_theme(row.theme);
    auto sidebar = open_sidebar(row.position);
    sidebar->set_title(QStringLiteral("🕘"), QStringLiteral("History"));
    sidebar->update_theme();
    // Colours from a style sheet reach the palette when the widget is polished, which may not have
    // happened yet for the label; reading the palette earlier could give the default colour.
    sidebar->title_label()->ensurePolished();
    EXPECT_EQ(sidebar->title_label()->palette().color(QPalette::WindowText).name().toStdString(),
              row.title.name().toStdString());

    const QImage image = sidebar->grab().toImage();
    // Fractions are scaled by size - 1 so that 1 lands on the last pixel instead of one past it.
    // For a 240 by 600 image, {1, 0.7} gives x = 239 and y = 419, the fraction being cut off.
    const QPoint p(static_cast<int>(row.probe.x() * (image.width() - 1)),
                   static_cast<int>(row.probe.y() * (image.height() - 1)));
    const QColor got = image.pixelColor(p);
    EXPECT_TRUE(near(got, row.expected)) << "pixel at (" << p.x() << ", " << p.y() << ") is "
                                         << got.name().toStdString() << ", expected about "
                                         << row.expected.name().toStdString();
}

// Probes on the top row (nothing drawn over the frame there) and, for the
// gradients that start at the bottom-right corner, at 70% of the height on
// the right edge (above the statistics): 15% along, between the first stop
// and the one at 0.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarLook,
    ::testing::Values(
        LookRow{"frost_left_start", THEME_ARCTIC_FROST, "left", QColor("#334155"), {0, 0}, QColor("#e0e8f0")},
        LookRow{"frost_left_middle", THEME_ARCTIC_FROST, "left", QColor("#334155"), {1, 0}, QColor("#e8ecf0")},
        LookRow{"frost_right_start", THEME_ARCTIC_FROST, "right", QColor("#334155"), {1, 0}, QColor("#e0e8f0")},
        LookRow{"frost_right_middle", THEME_ARCTIC_FROST, "right", QColor("#334155"), {0, 0}, QColor("#e8ecf0")},
        LookRow{"light_left_start", THEME_DEFAULT_LIGHT, "left", QColor("#0f0f1a"), {0, 0}, QColor("#f8f5ff")},
        LookRow{"light_right_near_start", THEME_DEFAULT_LIGHT, "right", QColor("#0f0f1a"), {1, 0.7}, QColor("#fdf9f4")},
        LookRow{"light_left_same_place", THEME_DEFAULT_LIGHT, "left", QColor("#0f0f1a"), {1, 0.7}, QColor("#f8fafc")},
        LookRow{"dark_left_far", THEME_DEFAULT_DARK, "left", QColor("#ffffff"), {1, 0.7}, QColor("#0a0a0f")},
        LookRow{"dark_right_far", THEME_DEFAULT_DARK, "right", QColor("#ffffff"), {0, 0}, QColor("#0a0a0f")}),
    [](const auto& info) { return std::string(info.param.name); });

struct NavLookRow {
    const char* name;
    std::string_view theme;
    const char* position;
    QColor active;
};
TELLWISE_PRINT_ROW_BY_NAME(NavLookRow)

class SidebarNavLook : public SidebarTest, public ::testing::WithParamInterface<NavLookRow> {};

// The checked item's 3 px bar sits on the edge towards the main card, in
// the theme's active colour; an unchecked item has none.
TEST_P(SidebarNavLook, CheckedItemShowsTheActiveEdge) {
    ThemeManager::set_theme(GetParam().theme);
    auto sidebar = open_sidebar(GetParam().position);
    // The empty braces stand for no callback, needed here only to reach the active flag after it.
    QPushButton* checked = sidebar->add_nav_item(QStringLiteral("•"), QStringLiteral("General"), "g", {}, true);
    QPushButton* other = sidebar->add_nav_item(QStringLiteral("•"), QStringLiteral("Models"), "m");
    sidebar->update_theme();
    checked->show();
    other->show();
    // Lets pending layout work run first, because the probe positions are computed from the
    // buttons' final geometry.
    QApplication::processEvents();
    const QImage image = sidebar->grab().toImage();
    const bool left = std::string(GetParam().position) == "left";
    // Maps the button into the sidebar's coordinates and samples one pixel in from its edge, at
    // mid height. That is the middle of the 3 pixel bar: on the left sidebar the bar covers right
    // - 2 to right, on the right one left to left + 2.
    const auto edge_pixel = [&](QPushButton* b) {
        const QRect r(b->mapTo(sidebar.get(), QPoint(0, 0)), b->size());
        return image.pixelColor(left ? r.right() - 1 : r.left() + 1, r.center().y());
    };
    EXPECT_TRUE(near(edge_pixel(checked), GetParam().active))
        << edge_pixel(checked).name().toStdString() << " is not the active colour";
    // The wide tolerance of 40 demands a clearly different colour, so a faint or blended bar would
    // fail as well.
    EXPECT_FALSE(near(edge_pixel(other), GetParam().active, 40)) << "an unchecked item shows the active edge";
    QTest::mouseClick(other, Qt::LeftButton);
    // A fresh grab is needed after the click. The lambda above reads the earlier image, so the
    // probe position is worked out again for this one.
    const QImage after = sidebar->grab().toImage();
    const QRect r(other->mapTo(sidebar.get(), QPoint(0, 0)), other->size());
    EXPECT_TRUE(near(after.pixelColor(left ? r.right() - 1 : r.left() + 1, r.center().y()), GetParam().active));
}

INSTANTIATE_TEST_SUITE_P(Rows, SidebarNavLook,
                         ::testing::Values(NavLookRow{"frost_right", THEME_ARCTIC_FROST, "right", QColor("#3b82f6")},
                                           NavLookRow{"dark_left", THEME_DEFAULT_DARK, "left", QColor("#8b5cf6")},
                                           NavLookRow{"light_right", THEME_DEFAULT_LIGHT, "right", QColor("#8b5cf6")}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- statistics ---

TEST_F(SidebarTest, StatsStartAtZeroWithTheThirdRowHidden) {
    StatsSection stats;
    EXPECT_EQ(stats.objectName(), "statsSection");
    EXPECT_EQ(stats.header_label()->text(), "This Session");
    EXPECT_EQ(stats.row_label(0)->text(), "Recordings");
    EXPECT_EQ(stats.row_label(1)->text(), "Total Words");
    EXPECT_EQ(stats.row_label(2)->text(), "Sessions");
    // The hidden third row already holds 0, so it has a valid text whenever it is revealed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stats.row_value(i)->text(), "0");
    EXPECT_TRUE(stats.is_row_shown(0));
    EXPECT_TRUE(stats.is_row_shown(1));
    EXPECT_FALSE(stats.is_row_shown(2));
}

TEST_F(SidebarTest, UpdateStatsAfterRecordingsModeShowsTheThirdRowAgain) {
    ExternalSidebar sidebar("left");
    // Fetched once and used throughout: the updates and the mode change must work on this same
    // section and not replace it.
    StatsSection* stats = sidebar.get_stats_section();
    sidebar.update_stats(QStringLiteral("2"), 30, 1);
    EXPECT_TRUE(stats->is_row_shown(2));
    // Recordings mode hides the sessions row but keeps the first two rows with their labels.
    stats->show_recordings_mode();
    EXPECT_FALSE(stats->is_row_shown(2));
    EXPECT_EQ(stats->row_label(0)->text(), "Recordings");
    EXPECT_EQ(stats->row_label(1)->text(), "Total Words");
    // The arguments go to rows 0, 1 and 2 in order. Passing a session count is what brings the
    // third row back, and new numbers in all three show that none kept its old value.
    sidebar.update_stats(QStringLiteral("3"), 45, 7);
    EXPECT_TRUE(stats->is_row_shown(2));
    EXPECT_EQ(stats->row_value(0)->text(), "3");
    EXPECT_EQ(stats->row_value(1)->text(), "45");
    EXPECT_EQ(stats->row_value(2)->text(), "7");
}

// The flag decides whether a session count is set, which is what reveals the third row.
struct LanguageRow {
    const char* name;
    bool third_row;
};
TELLWISE_PRINT_ROW_BY_NAME(LanguageRow)

class StatsLanguage : public SidebarTest, public ::testing::WithParamInterface<LanguageRow> {};

TEST_P(StatsLanguage, ChangeRereadsTheFourTextsAndKeepsTheValues) {
    StatsSection stats;
    stats.update_duration(QStringLiteral("12"));
    stats.update_words(345);
    if (GetParam().third_row) stats.update_sessions(6);
    // Nothing is called on the section itself: it has to hear of the change and reread its texts
    // on its own.
    ASSERT_TRUE(get_translator().set_language("de"));
    EXPECT_EQ(stats.header_label()->text(), QString::fromStdString(t("history.this_session")));
    // The literal backs up the lookup above, which would also agree if both sides returned the
    // same untranslated text.
    EXPECT_EQ(stats.header_label()->text(), "Diese Sitzung");
    EXPECT_EQ(stats.row_label(0)->text(), "Aufnahmen");
    EXPECT_EQ(stats.row_label(1)->text(), "Wörter gesamt");
    EXPECT_EQ(stats.row_label(2)->text(), "Sitzungen");
    EXPECT_EQ(stats.row_value(0)->text(), "12");
    EXPECT_EQ(stats.row_value(1)->text(), "345");
    // Without a session count the row stays hidden at 0, yet its label above is translated all the
    // same, ready for when it is shown.
    EXPECT_EQ(stats.row_value(2)->text(), GetParam().third_row ? "6" : "0");
    EXPECT_EQ(stats.is_row_shown(2), GetParam().third_row);

    // A second switch shows that the section goes on listening after its first notification.
    ASSERT_TRUE(get_translator().set_language("ro"));
    EXPECT_EQ(stats.row_label(0)->text(), "Înregistrări");
    EXPECT_EQ(stats.row_value(1)->text(), "345");
}

INSTANTIATE_TEST_SUITE_P(Rows, StatsLanguage,
                         ::testing::Values(LanguageRow{"two_rows", false}, LanguageRow{"three_rows", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The listener goes with its owner: a language or theme change after the
// section (or a whole sidebar) is destroyed must not reach freed memory.
TEST_F(SidebarTest, DestroyedStatsSectionIsNotCalledAgain) {
    {
        // One section on its own and one inside a sidebar, so both ways of being destroyed are
        // covered when the block ends.
        StatsSection stats;
        auto sidebar = std::make_unique<ExternalSidebar>("left");
        sidebar->update_stats(QStringLiteral("1"), 2, 3);
    }
    // A live listener among the destroyed ones: removing those must not cut this one off, which
    // its English text confirms after the round trip through German.
    auto* survivor = new StatsSection();
    ASSERT_TRUE(get_translator().set_language("de"));
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    ASSERT_TRUE(get_translator().set_language("en"));
    ThemeManager::set_theme(THEME_DEFAULT_LIGHT);
    EXPECT_EQ(survivor->header_label()->text(), "This Session");
    delete survivor;
    // The survivor is gone too, so this last change must pass without reaching any of the sections
    // created here.
    ASSERT_TRUE(get_translator().set_language("ro"));
}

TEST_F(SidebarTest, StatsColoursFollowTheTheme) {
    // The header has no colour of its own here: it is checked against the label colour.
    struct Expect {
        std::string_view theme;
        QColor label, value;
    };
    const Expect rows[] = {{THEME_ARCTIC_FROST, QColor("#94a3b8"), QColor("#334155")},
                           {THEME_DEFAULT_DARK, QColor("#64748b"), QColor("#ffffff")},
                           {THEME_DEFAULT_LIGHT, QColor("#64748b"), QColor("#0f0f1a")}};
    for (const Expect& e : rows) {
        // The section is built after the switch, so both its construction and update_theme() take
        // place under the theme being checked.
        ThemeManager::set_theme(e.theme);
        StatsSection stats;
        stats.update_theme();
        // Polishing applies the style sheet, and only then does the palette read below hold the
        // themed text colour.
        stats.row_label(0)->ensurePolished();
        stats.row_value(0)->ensurePolished();
        stats.header_label()->ensurePolished();
        const auto colour = [](QLabel* l) { return l->palette().color(QPalette::WindowText).name().toStdString(); };
        // The theme name is added to the failure message because all three themes share one test,
        // with no row name to tell them apart.
        EXPECT_EQ(colour(stats.row_label(0)), e.label.name().toStdString()) << e.theme;
        EXPECT_EQ(colour(stats.header_label()), e.label.name().toStdString()) << e.theme;
        EXPECT_EQ(colour(stats.row_value(0)), e.value.name().toStdString()) << e.theme;
    }
}

}  // namespace
}  // namespace tellwise
