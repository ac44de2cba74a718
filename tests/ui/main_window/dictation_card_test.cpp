// The card of the default window on its own: texts, footer figures and the
// model pill's theme.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "main_window_test_support.h"
#include "ui/main_window/dictation_card.h"

namespace tellwise {
namespace {

// Theme and language are shared by the whole process, so each test starts from the default theme
// and English, whatever ran before it.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeManager::reset_for_tests();
        get_translator().set_language("en");
    }
    // Needed besides SetUp, because a test may leave Frost or German set, and a failed ASSERT
    // returns before any clean-up at the end of a test body.
    void TearDown() override {
        ThemeManager::reset_for_tests();
        get_translator().set_language("en");
    }
};

struct NameRow {
    const char* name;
    QString user_name;
    QString subtitle;
};
TELLWISE_PRINT_ROW_BY_NAME(NameRow)

class Subtitle : public CardTest, public ::testing::WithParamInterface<NameRow> {};

// The name is put in upper case with 'S behind it: ab becomes AB'S TELLWISE AI. A name of blanks
// counts as none and leaves the product name alone.
TEST_P(Subtitle, NamesTheUsersTellwise) {
    DictationCard card({GetParam().user_name, QString()});
    EXPECT_EQ(card.subtitle_label()->text(), GetParam().subtitle);
    // With Qt's automatic format a name such as <b>x</b> could be shown as bold text; plain text
    // keeps the tags as typed.
    EXPECT_EQ(card.subtitle_label()->textFormat(), Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Names, Subtitle,
                         ::testing::Values(NameRow{"short_name", QStringLiteral("ab"),
                                                   QStringLiteral("AB'S TELLWISE AI")},
                                           NameRow{"no_name", QString(), QStringLiteral("TELLWISE AI")},
                                           NameRow{"blank_name", QStringLiteral("   "), QStringLiteral("TELLWISE AI")},
                                           NameRow{"markup_stays_text", QStringLiteral("<b>x</b>"),
                                                   QStringLiteral("<B>X</B>'S TELLWISE AI")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardTest, StartsLoadingWithTheModelsNameAndTheEmptyFooter) {
    DictationCard empty_model({QString(), QString()});
    // An empty model name falls back to base.
    EXPECT_EQ(empty_model.sub_status_label()->text(), QStringLiteral("Whisper base"));
    DictationCard card({QString(), QStringLiteral("small")});
    EXPECT_EQ(card.status_label()->text(), QStringLiteral("Loading model..."));
    EXPECT_EQ(card.sub_status_label()->text(), QStringLiteral("Whisper small"));
    EXPECT_EQ(card.session_label()->text(), QStringLiteral("0:00 • 0 words"));
    EXPECT_EQ(card.total_time_label()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(card.total_words_label()->text(), QStringLiteral("0 words"));
    EXPECT_EQ(card.title_label()->text(), QStringLiteral("Dictation"));
    EXPECT_EQ(card.close_button()->text(), QStringLiteral("Close Tellwise"));
    EXPECT_EQ(card.model_pill()->text(), QStringLiteral("Initializing..."));
    // The card is never shown here, so isVisible() would be false for every label. isHidden()
    // tells whether the label itself was hidden.
    EXPECT_TRUE(card.recording_stats_label()->isHidden());
    EXPECT_TRUE(card.progress_label()->isHidden());
}

TEST_F(CardTest, TotalsUseTheHourFormatAndTheTranslatedWord) {
    DictationCard card({QString(), QString()});
    // 3725.4 seconds are 1 hour, 2 minutes and 5.4 seconds; the fraction is dropped. Below an hour
    // the hour part is left out, so 125 seconds read 2:05.
    card.set_totals(3725.4, 1234);
    EXPECT_EQ(card.total_time_label()->text(), QStringLiteral("1:02:05"));
    EXPECT_EQ(card.total_words_label()->text(), QStringLiteral("1234 words"));
    card.set_totals(125, 7);
    EXPECT_EQ(card.total_time_label()->text(), QStringLiteral("2:05"));
    ASSERT_TRUE(get_translator().set_language("de"));
    // No new totals are passed after the language change: the card has to remember the 7 words and
    // 125 seconds and write them again.
    card.retranslate(true);
    EXPECT_EQ(card.total_words_label()->text(), QStringLiteral("7 Wörter"));
    EXPECT_EQ(card.total_time_label()->text(), QStringLiteral("2:05"));
}

TEST_F(CardTest, FooterButtonsReportAndShowOnlyWhatTheyAreTold) {
    DictationCard card({QString(), QString()});
    // The spies must exist before the clicks, since they count only signals sent after their
    // creation.
    QSignalSpy history(&card, &DictationCard::history_clicked);
    QSignalSpy settings(&card, &DictationCard::settings_clicked);
    QSignalSpy close(&card, &DictationCard::close_clicked);
    QTest::mouseClick(card.history_button(), Qt::LeftButton);
    QTest::mouseClick(card.settings_button(), Qt::LeftButton);
    QTest::mouseClick(card.close_button(), Qt::LeftButton);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(close.count(), 1);
    // Nobody opened a sidebar, so neither button shows one as open.
    EXPECT_FALSE(card.history_button()->isChecked());
    EXPECT_FALSE(card.settings_button()->isChecked());
    // The checked state comes from outside through this call; a click alone only sends the signal.
    card.set_history_checked(true);
    EXPECT_TRUE(card.history_button()->isChecked());
}

TEST_F(CardTest, FrostGivesTheModelPillItsOwnGrey) {
    DictationCard card({QString(), QString()});
    // Gives the card a fixed size before it is shown, so the pill is laid out and has an area to
    // sample.
    card.resize(420, 640);
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    card.apply_theme();
    card.show();
    QPushButton* pill = card.model_pill();
    // The style text shows that the rule was set, the pixel below that it is really painted.
    EXPECT_TRUE(pill->styleSheet().contains(QStringLiteral("#e8ecf0")));
    const QImage image = pill->grab().toImage();
    // Five pixels in from the left and halfway down, which keeps clear of the pill's edge and
    // corners.
    const QColor c = image.pixelColor(5, image.height() / 2);
    EXPECT_TRUE(test::near_colour(c, QColor(0xe8, 0xec, 0xf0), 4)) << test::describe(c);

    ThemeManager::set_theme(THEME_DEFAULT_DARK);
    card.apply_theme();
    // The same card changes theme here, so the Frost grey must be replaced and not merely added
    // to.
    EXPECT_FALSE(pill->styleSheet().contains(QStringLiteral("#e8ecf0")));
    EXPECT_TRUE(pill->styleSheet().contains(QStringLiteral("rgba(255, 255, 255, 0.1)")));
}

}  // namespace
}  // namespace tellwise
