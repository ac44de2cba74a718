// The history cards: what the preview, age and word count show, search
// highlighting that never turns the text into markup, the hover and context
// menu while the window records, the signals and the theme.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "config/user_profile.h"
#include "i18n/translation_manager.h"
#include "support/test_support.h"
#include "ui/components/history_item.h"
#include "ui/components/history_item_compact.h"
#include "ui/components/protected_state_source.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

using namespace tellwise;
using nlohmann::json;
using tellwise::test::wait_until;

namespace {

// A window that can say it is recording, the way the main window does.
class RecordingWindow : public QWidget, public ProtectedStateSource {
public:
    // Public so a test can flip it while the card exists. The getter reads it afresh on each call,
    // and nothing tells the card that it changed.
    bool recording = false;
    bool is_protected_state() const override { return recording; }
};

// Dividing by 1000.0 rather than 1000 keeps the milliseconds as a fraction, which gives the
// floating-point seconds that the records carry in "timestamp".
double now_seconds() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// Repeats a whole string, not a single QChar, because an emoji is two UTF-16 units: repeat("😀",
// 200) has 200 characters but 400 units. Zero times gives an empty string.
QString repeat(const QString& piece, int times) {
    QString s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Comparing std::string values lets gtest print both sides as text when an expectation fails.
std::string utf8(const QString& s) {
    return s.toStdString();
}

// Searches all descendants by object name and gives null when there is none. Compact cards can be
// passed too, since they derive from HistoryItem.
QLabel* preview_of(const HistoryItem& card) {
    return card.findChild<QLabel*>("historyPreview");
}

// Keeps the order in which findChildren returns the labels, and the tests lean on it: the age
// comes first and the word count last, with a dot between them on the compact card.
std::vector<QLabel*> meta_of(const HistoryItem& card) {
    std::vector<QLabel*> labels;
    for (QLabel* label : card.findChildren<QLabel*>("historyMeta")) labels.push_back(label);
    return labels;
}

// What a rich-text preview reads as, and the pieces it marks.
struct Rendered {
    // The text a reader would see, with tags interpreted and entities turned back into characters.
    QString plain;
    // One entry per run of text with a background, in reading order.
    QStringList marked;
    // Runs parallel to marked: entry i is the background of piece i, as upper-case #RRGGBB.
    QStringList marked_colours;
    // Set by bold text anywhere in the preview, marked or not. It reveals a <b> from the user's
    // text that was taken as markup.
    bool any_bold = false;
};

// Parses the label's HTML with QTextDocument instead of comparing HTML strings, so the tests
// depend on what the preview shows and not on how the card spells its markup.
Rendered render(const QLabel& label) {
    Rendered out;
    QTextDocument doc;
    doc.setHtml(label.text());
    out.plain = doc.toPlainText();
    // A block is a paragraph, and a fragment is a run of characters sharing one format. Each
    // highlighted word therefore arrives as a piece of its own, split from the plain text around
    // it.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.fontWeight() > QFont::Normal) out.any_bold = true;
            // Text without a background has the NoBrush style, so any other style counts as a
            // highlight.
            if (format.background().style() != Qt::NoBrush) {
                out.marked << fragment.text();
                // QColor::name gives lower-case digits, while the expected colours are written in
                // upper case, such as "#FFD700".
                out.marked_colours << format.background().color().name(QColor::HexRgb).toUpper();
            }
        }
    }
    return out;
}

// Sends the event straight to the widget, so neither a visible window nor a real pointer is
// needed. sendEvent returns after the handler has run, so the effects can be checked at once.
void hover(QWidget& widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&widget, &enter);
}

void unhover(QWidget& widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

class HistoryItemTest : public ::testing::Test {
protected:
    // Theme and language are shared by the whole process, so each test sets both before it builds
    // a card. Otherwise the expected colours and English words would depend on which test ran
    // before.
    void SetUp() override {
        ThemeManager::reset_for_tests();
        set_language("en");
    }
    // Puts the theme back for whatever test follows, since several tests here switch it.
    void TearDown() override { ThemeManager::reset_for_tests(); }

    // Must stay above user_, whose initialiser takes this directory's path. Members are destroyed
    // in reverse order, so the directory also outlives the user set up in it.
    test::TempDir home_;
    test::IsolatedUser user_{home_.path()};
};

}  // namespace

// --- preview ---------------------------------------------------------------

struct PreviewCase {
    // Becomes part of the gtest name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    // Raw JSON, so a row can leave "text" out or give it the wrong type.
    json record;
    // Chooses the card: the full one cuts after 200 characters and adds quotes, the compact one
    // cuts after 50 and adds none.
    bool compact;
    // The exact label text, including the quotes and the "..." after a cut.
    QString shown;
};
TELLWISE_PRINT_ROW_BY_NAME(PreviewCase)

class HistoryItemPreview : public HistoryItemTest, public ::testing::WithParamInterface<PreviewCase> {};

// Compares the whole label, then walks its UTF-16 units to prove that each surrogate pair is
// intact. The walk gives the position of a broken pair, which is hard to see in a printed string.
TEST_P(HistoryItemPreview, CutsByCharactersNeverByBytesOrHalfPairs) {
    const PreviewCase& row = GetParam();
    // The cards have no parent here, so the unique_ptr owns them. Both branches become a pointer
    // to the base class, and the checks below serve either kind.
    std::unique_ptr<HistoryItem> card = row.compact ? std::make_unique<HistoryItemCompact>(HistoryEntry(row.record))
                                                    : std::make_unique<HistoryItem>(HistoryEntry(row.record));
    QLabel* preview = preview_of(*card);
    ASSERT_NE(preview, nullptr);
    // With PlainText the label shows "<b>" as typed. Under automatic detection Qt could take the
    // same text for markup.
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_EQ(utf8(preview->text()), utf8(row.shown));
    for (qsizetype i = 0; i < preview->text().size(); ++i) {
        const QChar c = preview->text()[i];
        // A high surrogate needs a low one right after it, and the pair is then stepped over
        // together. In the emoji_astride_the_cut row, 199 letters precede the first emoji, so a
        // cut after 200 units would keep just its first half.
        if (c.isHighSurrogate()) {
            ASSERT_TRUE(i + 1 < preview->text().size() && preview->text()[i + 1].isLowSurrogate()) << "at " << i;
            ++i;
        } else {
            ASSERT_FALSE(c.isLowSurrogate()) << "a lone low surrogate at " << i;
        }
    }
}

// One character, but two UTF-16 units and four UTF-8 bytes, so counting in the wrong unit gives a
// visibly different cut.
const QString EMOJI = QStringLiteral("😀");

INSTANTIATE_TEST_SUITE_P(
    Texts, HistoryItemPreview,
    ::testing::Values(
        PreviewCase{"short", {{"text", "hello"}}, false, "\"hello\""},
        PreviewCase{"exactly_200", {{"text", std::string(200, 'a')}}, false, "\"" + QString(200, 'a') + "\""},
        PreviewCase{"ascii_201", {{"text", std::string(201, 'a')}}, false, "\"" + QString(200, 'a') + "...\""},
        PreviewCase{"emoji_201", {{"text", utf8(repeat(EMOJI, 201))}}, false, "\"" + repeat(EMOJI, 200) + "...\""},
        PreviewCase{"emoji_200", {{"text", utf8(repeat(EMOJI, 200))}}, false, "\"" + repeat(EMOJI, 200) + "\""},
        PreviewCase{"emoji_astride_the_cut",
                    {{"text", std::string(199, 'a') + utf8(EMOJI + EMOJI)}},
                    false,
                    "\"" + QString(199, 'a') + EMOJI + "...\""},
        PreviewCase{"umlauts_201", {{"text", utf8(repeat("ä", 201))}}, false, "\"" + repeat("ä", 200) + "...\""},
        PreviewCase{"cjk_201", {{"text", utf8(repeat("漢", 201))}}, false, "\"" + repeat("漢", 200) + "...\""},
        PreviewCase{"markup_stays_text", {{"text", "<b>bold</b> &amp;"}}, false, "\"<b>bold</b> &amp;\""},
        PreviewCase{"no_text", {{"id", 1}}, false, "\"\""},
        PreviewCase{"text_not_a_string", {{"text", 42}}, false, "\"\""},
        PreviewCase{"compact_51", {{"text", std::string(51, 'b')}}, true, QString(50, 'b') + "..."},
        PreviewCase{"compact_emoji_51", {{"text", utf8(repeat(EMOJI, 51))}}, true, repeat(EMOJI, 50) + "..."},
        PreviewCase{"compact_50", {{"text", std::string(50, 'b')}}, true, QString(50, 'b')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- age and word count ----------------------------------------------------

struct MetaCase {
    const char* name;
    std::function<json()> record;  // built when the test runs, against the clock
    // Expected text of the first meta label.
    QString time;
    // Expected text of the second meta label. A record without a usable count still reads "0
    // words".
    QString words;
};
TELLWISE_PRINT_ROW_BY_NAME(MetaCase)

class HistoryItemMeta : public HistoryItemTest, public ::testing::WithParamInterface<MetaCase> {};

// Feeds each record to a full card and reads its two meta labels by position.
TEST_P(HistoryItemMeta, ShowsTheAgeAndWordCount) {
    const MetaCase& row = GetParam();
    HistoryItem card{HistoryEntry(row.record())};
    const auto meta = meta_of(card);
    // Stops the test before the index accesses below if a label is missing.
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(utf8(meta[0]->text()), utf8(row.time));
    EXPECT_EQ(utf8(meta[1]->text()), utf8(row.words));
}

// Builds a record stamped the given number of seconds before now, on top of the members in extra.
// A negative value puts the stamp in the future, and a "timestamp" already in extra is
// overwritten.
json ago(double seconds, json extra = json::object()) {
    extra["timestamp"] = now_seconds() - seconds;
    return extra;
}

// Rows stay a few seconds clear of each boundary: the card reads the clock
// a moment after the row does.
INSTANTIATE_TEST_SUITE_P(
    Entries, HistoryItemMeta,
    ::testing::Values(MetaCase{"now", [] { return ago(0); }, "Just now", "0 words"},
                      MetaCase{"seconds", [] { return ago(45); }, "Just now", "0 words"},
                      MetaCase{"one_minute", [] { return ago(65); }, "1m ago", "0 words"},
                      MetaCase{"minutes", [] { return ago(59 * 60 + 30); }, "59m ago", "0 words"},
                      MetaCase{"one_hour", [] { return ago(3605); }, "1h ago", "0 words"},
                      MetaCase{"hours", [] { return ago(86400 - 60); }, "23h ago", "0 words"},
                      MetaCase{"one_day", [] { return ago(86405); }, "1d ago", "0 words"},
                      MetaCase{"days", [] { return ago(10 * 86400 + 7200); }, "10d ago", "0 words"},
                      MetaCase{"whole_number_stamp",
                               [] {
                                   // Stored as a JSON integer, unlike the fractional stamps from
                                   // ago. 7300 s is two hours and 100 s, and the dropped fraction
                                   // adds less than a second to the age, so it still reads "2h
                                   // ago".
                                   return json{{"timestamp", static_cast<long long>(now_seconds()) - 7300}};
                               },
                               "2h ago", "0 words"},
                      MetaCase{"future", [] { return ago(-7200); }, "Just now", "0 words"},
                      MetaCase{"no_stamp",
                               [] {
                                   return json{{"text", "x"}};
                               },
                               "Just now", "0 words"},
                      MetaCase{"null_stamp",
                               [] {
                                   // The member exists but holds neither a number nor a string,
                                   // and the card treats it like an absent stamp.
                                   return json{{"timestamp", nullptr}};
                               },
                               "Just now", "0 words"},
                      MetaCase{"text_stamp",
                               [] {
                                   // A stamp that is a string is shown as it stands, with no age
                                   // worked out from it.
                                   return json{{"timestamp", "2025-03-07 14:05"}};
                               },
                               "2025-03-07 14:05", "0 words"},
                      MetaCase{"ready_time_wins",
                               [] {
                                   // The string in "time" takes precedence: the stamp alone would
                                   // read "2h ago".
                                   return ago(7200, {{"time", "14:05"}});
                               },
                               "14:05", "0 words"},
                      MetaCase{"words",
                               [] {
                                   // With both counts present, "words" wins over "word_count": 12
                                   // is shown, not 99.
                                   return ago(0, {{"words", 12}, {"word_count", 99}});
                               },
                               "Just now", "12 words"},
                      MetaCase{"word_count",
                               [] {
                                   return ago(0, {{"word_count", 7}});
                               },
                               "Just now", "7 words"},
                      MetaCase{"words_not_a_number",
                               [] {
                                   // A "words" member that is not a number is passed over, and
                                   // "word_count" supplies the 3.
                                   return ago(0, {{"words", "many"}, {"word_count", 3}});
                               },
                               "Just now", "3 words"},
                      MetaCase{"fractional_count",
                               [] {
                                   // A count stored as a floating-point number is shown without
                                   // its fraction part: 4.0 reads "4 words".
                                   return ago(0, {{"word_count", 4.0}});
                               },
                               "Just now", "4 words"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryItemTest, AnAbsurdlyOldStampStillReadsAsDays) {
    // 1e300 s is about 1.157e295 days: no whole number holds it.
    HistoryItem card{HistoryEntry(json{{"timestamp", -1e300}})};
    // Next to 1e300 the current time vanishes in a double, so the age is 1e300 s. Divided by 86400
    // that is 1.1574074074...e295 days. Only the leading digits are compared, as a double is exact
    // to about 16 of them, and they also rule out exponent notation, which would begin "1.157".
    const QString shown = meta_of(card)[0]->text();
    EXPECT_TRUE(shown.startsWith("11574074074")) << utf8(shown);
    EXPECT_TRUE(shown.endsWith("d ago")) << utf8(shown);
}

// The compact card has a third meta label for the dot and shortens "12 words" to "12w". 150 s is
// two and a half minutes, and the age keeps the whole minutes.
TEST_F(HistoryItemTest, TheCompactCardShowsTimeDotAndShortWords) {
    HistoryItemCompact card{HistoryEntry(ago(150, {{"word_count", 12}, {"text", "hi"}}))};
    QStringList texts;
    for (QLabel* label : meta_of(card)) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"2m ago", "•", "12w"}));
    EXPECT_EQ(card.findChild<QPushButton*>(), nullptr);
    // The compact card may take any height in this range, whereas the full card has equal minimum
    // and maximum.
    EXPECT_EQ(card.minimumHeight(), 40);
    EXPECT_EQ(card.maximumHeight(), 110);
}

TEST_F(HistoryItemTest, TheFullCardHasItsFixedHeightAndHiddenButtons) {
    HistoryItem card{HistoryEntry(json{{"text", "hi"}})};
    EXPECT_EQ(card.minimumHeight(), 110);
    EXPECT_EQ(card.maximumHeight(), 110);
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(card.objectName(), "historyItem");
    for (const char* name : {"historyPlayBtn", "historyStopBtn", "historyDeleteBtn"}) {
        auto* button = card.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        // isHidden reads the button's own flag. isVisible would be no use here: it is false for
        // every child of a card that was never shown.
        EXPECT_TRUE(button->isHidden()) << name;
        EXPECT_EQ(button->size(), QSize(20, 20));
    }
}

// --- search highlight ------------------------------------------------------

struct HighlightCase {
    const char* name;
    // Has to stay within 200 characters, because the test expects the whole text back with no
    // "...".
    QString text;
    // Matched without regard to case, while the marked pieces keep the case they have in the text.
    QString term;
    QStringList marked;  // the highlighted pieces, in order
};
TELLWISE_PRINT_ROW_BY_NAME(HighlightCase)

class HistoryItemHighlight : public HistoryItemTest, public ::testing::WithParamInterface<HighlightCase> {};

// Turns the highlight on, checks what the rich text reads as, then clears it again and expects the
// plain preview back unchanged.
TEST_P(HistoryItemHighlight, MarksTheRawTextAndShowsEveryCharacterAsItIs) {
    const HighlightCase& row = GetParam();
    HistoryItem card{HistoryEntry(json{{"text", utf8(row.text)}})};
    card.set_search_highlight(row.term);
    QLabel* preview = preview_of(card);
    ASSERT_EQ(preview->textFormat(), Qt::RichText);
    const Rendered shown = render(*preview);
    // Reading the text back through a document shows that it was escaped. It also covers blanks:
    // ordinary HTML would fold the line break and the double space of the last row into single
    // spaces.
    EXPECT_EQ(utf8(shown.plain), utf8("\"" + row.text + "\""));
    // Searching the escaped text would give extra hits. "Tom & Jerry amplify" becomes "Tom &amp;
    // Jerry amplify", where "amp" occurs twice, yet one piece is expected. For the quote
    // character, the two in the text are marked and the pair the card adds around it is not.
    EXPECT_EQ(shown.marked, row.marked);
    EXPECT_FALSE(shown.any_bold);
    for (const QString& colour : shown.marked_colours) EXPECT_EQ(colour, "#FFD700");

    // An empty term ends the search instead of matching everywhere, and the label returns to plain
    // text.
    card.set_search_highlight("");
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_EQ(utf8(preview->text()), utf8("\"" + row.text + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Searches, HistoryItemHighlight,
    ::testing::Values(
        HighlightCase{"quot_beside_a_quote_character", "He said \"use a quote\" & left", "quot", {"quot"}},
        HighlightCase{"amp_beside_an_ampersand", "Tom & Jerry amplify", "amp", {"amp"}},
        HighlightCase{"lower_term_keeps_each_case", "Hello HELLO hello world", "he", {"He", "HE", "he"}},
        HighlightCase{"upper_term", "mixed Case and case", "CASE", {"Case", "case"}},
        HighlightCase{"html_tag_is_visible_text", "press <b>bold</b> now", "<b>", {"<b>"}},
        HighlightCase{"the_quote_character_itself", "say \"hi\" twice", "\"", {"\"", "\""}},
        HighlightCase{"umlaut_any_case", "Über die Brücke, über alles", "über", {"Über", "über"}},
        HighlightCase{"emoji", "ok 😀 fine 😀", "😀", {"😀", "😀"}},
        HighlightCase{"line_breaks_and_blanks_kept", "line one\nline  two", "two", {"two"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A search without a hit must not switch the label to rich text. The "<i>" in the text has to stay
// visible there as well.
TEST_F(HistoryItemTest, ATermThatIsNotFoundLeavesPlainText) {
    HistoryItem card{HistoryEntry(json{{"text", "<i>nothing</i> here"}})};
    card.set_search_highlight("absent");
    EXPECT_EQ(preview_of(card)->textFormat(), Qt::PlainText);
    EXPECT_EQ(utf8(preview_of(card)->text()), "\"<i>nothing</i> here\"");
}

TEST_F(HistoryItemTest, TheHighlightWorksOnTheCutPreview) {
    // The second needle lies beyond the 200 characters shown.
    const std::string text = std::string(150, 'x') + " needle " + std::string(60, 'y') + " needle";
    // The first needle ends within 158 characters, then 42 of the 60 "y" fill the preview up to
    // 200. The second needle starts after character 219, so one mark is expected.
    HistoryItem card{HistoryEntry(json{{"text", text}})};
    card.set_search_highlight("NEEDLE");
    const Rendered shown = render(*preview_of(card));
    EXPECT_EQ(shown.marked, QStringList{"needle"});
    EXPECT_TRUE(shown.plain.endsWith("...\""));

    // "a needle, " takes 10 of the compact card's 50 characters, which leaves room for 40 "z"
    // before the "...".
    HistoryItemCompact compact{HistoryEntry(json{{"text", "a needle, " + std::string(60, 'z') + " needle"}})};
    compact.set_search_highlight("needle");
    const Rendered small = render(*preview_of(compact));
    EXPECT_EQ(small.marked, QStringList{"needle"});
    EXPECT_EQ(utf8(small.plain), "a needle, " + std::string(40, 'z') + "...");
}

struct ThemeColourCase {
    const char* name;
    std::string_view theme;
    // Upper-case #RRGGBB, the form in which render reports colours.
    const char* highlight;
};
TELLWISE_PRINT_ROW_BY_NAME(ThemeColourCase)

class HistoryItemHighlightColour : public HistoryItemTest, public ::testing::WithParamInterface<ThemeColourCase> {};

TEST_P(HistoryItemHighlightColour, FollowsTheTheme) {
    const ThemeColourCase& row = GetParam();
    HistoryItem card{HistoryEntry(json{{"text", "find me"}})};
    // Set before the theme changes, so the highlight is already in the label's text with the old
    // theme's colour. update_theme has to rebuild that text for the new colour to appear.
    card.set_search_highlight("me");
    ThemeManager::set_theme(row.theme);
    card.update_theme();
    EXPECT_EQ(render(*preview_of(card)).marked_colours, QStringList{row.highlight});
    // A new search in this theme gives the same colour.
    card.set_search_highlight("find");
    EXPECT_EQ(render(*preview_of(card)).marked_colours, QStringList{row.highlight});
}

INSTANTIATE_TEST_SUITE_P(Themes, HistoryItemHighlightColour,
                         ::testing::Values(ThemeColourCase{"dark", THEME_DEFAULT_DARK, "#FFD700"},
                                           ThemeColourCase{"light", THEME_DEFAULT_LIGHT, "#FFF59D"},
                                           ThemeColourCase{"frost", THEME_ARCTIC_FROST, "#90CAF9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- hover, protected state, signals ----------------------------------------

struct HoverCase {
    const char* name;
    bool recording;
    // The cursor expected while the pointer is over the card. After it leaves, both rows expect
    // the pointing hand.
    Qt::CursorShape cursor;
    // Whether "continue" can be pressed during the hover. The other two buttons are shown in both
    // rows, but their enabled state is not checked here.
    bool play_enabled;
};
TELLWISE_PRINT_ROW_BY_NAME(HoverCase)

class HistoryItemHover : public HistoryItemTest, public ::testing::WithParamInterface<HoverCase> {};

// One enter and one leave, checking that the leave undoes all that the enter did.
TEST_P(HistoryItemHover, LiftsTheCardAndShowsTheButtons) {
    const HoverCase& row = GetParam();
    RecordingWindow window;
    window.recording = row.recording;
    // The window owns the card through the parent link and deletes it when it goes out of scope,
    // so no test deletes such a card itself.
    auto* card = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), &window);
    auto* play = card->findChild<QPushButton*>("historyPlayBtn");
    auto buttons = card->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);

    hover(*card);
    EXPECT_EQ(card->cursor().shape(), row.cursor);
    // The cast gives null both for no effect and for one of another kind, and the ASSERT catches
    // either before the pointer is used.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_DOUBLE_EQ(shadow->blurRadius(), 12);
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 35));
    EXPECT_EQ(shadow->offset(), QPointF(0, 3));
    // The window is never shown, so isVisible would be false even now. isHidden tells whether the
    // card itself has shown the button.
    for (QPushButton* button : buttons) EXPECT_FALSE(button->isHidden()) << utf8(button->objectName());
    EXPECT_EQ(play->isEnabled(), row.play_enabled);

    unhover(*card);
    // Removing an effect from a widget deletes it, so shadow must not be used from here on.
    EXPECT_EQ(card->graphicsEffect(), nullptr);
    EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
    for (QPushButton* button : buttons) EXPECT_TRUE(button->isHidden()) << utf8(button->objectName());
    // Holds for the recording row too, where the window is still recording: leaving resets the
    // button, and the next hover decides afresh.
    EXPECT_TRUE(play->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Windows, HistoryItemHover,
                         ::testing::Values(HoverCase{"idle", false, Qt::PointingHandCursor, true},
                                           HoverCase{"recording", true, Qt::ForbiddenCursor, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused is seen, not only felt: the disabled "continue" button is drawn
// fainter than the enabled one, in every theme.
TEST_F(HistoryItemTest, TheRefusedContinueButtonLooksDisabled) {
    for (std::string_view theme : {THEME_DEFAULT_DARK, THEME_DEFAULT_LIGHT, THEME_ARCTIC_FROST}) {
        SCOPED_TRACE(std::string(theme));
        // Set before the card is built, so the card takes its colours from this theme without a
        // call to update_theme.
        ThemeManager::set_theme(theme);
        RecordingWindow window;
        auto* card = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), &window);
        auto* play = card->findChild<QPushButton*>("historyPlayBtn");
        window.recording = false;
        hover(*card);
        // grab paints the button into a pixmap even though its window is not on the screen.
        const QImage enabled = play->grab().toImage();
        unhover(*card);
        // Changed between leaving and entering again, because the hover is what turns the button
        // off.
        window.recording = true;
        hover(*card);
        // Without this, a button that was still enabled would show up below as a confusing match
        // between two images.
        ASSERT_FALSE(play->isEnabled());
        const QImage disabled = play->grab().toImage();
        EXPECT_NE(enabled, disabled);
    }
}

TEST_F(HistoryItemTest, TheCompactCardLiftsWithoutButtons) {
    RecordingWindow window;
    // Recording from the start, so the forbidden cursor is shown to apply to a card that has no
    // button to refuse.
    window.recording = true;
    auto* card = new HistoryItemCompact(HistoryEntry(json{{"text", "hi"}}), &window);
    hover(*card);
    EXPECT_EQ(card->cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect()), nullptr);
    unhover(*card);
    EXPECT_EQ(card->graphicsEffect(), nullptr);
}

// Covers a window without the recording interface, a card with no parent, and a card nested below
// another widget. The first two count as not protected.
TEST_F(HistoryItemTest, AWindowThatCannotTellIsNotProtected) {
    QWidget plain_window;
    auto* card = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), &plain_window);
    EXPECT_FALSE(card->is_protected());
    HistoryItem alone{HistoryEntry(json{{"text", "hi"}})};
    EXPECT_FALSE(alone.is_protected());

    RecordingWindow window;
    // A plain widget between card and window: the card has to look past its direct parent to find
    // the state.
    auto* inner = new QWidget(&window);
    auto* nested = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), inner);
    EXPECT_FALSE(nested->is_protected());
    // The card was built while the window was idle, so this passes only if the state is asked for
    // at each call.
    window.recording = true;
    EXPECT_TRUE(nested->is_protected());
}

// A record with members the card does not read: all must come back.
json phone_record() {
    // Mixes numbers, a bool, a nested array and a null. The tests compare the whole object, so a
    // dropped "title" would fail even though its value is null.
    return json{{"id", 7},           {"uuid", "6f1c-22"},  {"text", "from the phone"},
                {"starred", true},   {"timestamp", 1.7e9}, {"formatting", {{"bold", json::array({1, 4})}}},
                {"device_id", "p1"}, {"title", nullptr}};
}

struct ButtonCase {
    const char* name;
    const char* button;
    // The signal as a member pointer, so one test body can spy on any of the three. They share
    // this signature because each passes the entry along.
    void (HistoryItem::*signal)(const HistoryEntry&);
    bool while_recording;  // whether it still emits while the window records
};
TELLWISE_PRINT_ROW_BY_NAME(ButtonCase)

class HistoryItemButton : public HistoryItemTest, public ::testing::WithParamInterface<ButtonCase> {};

// Presses one button, idle and then recording, and checks both the signal count and the record it
// carries.
TEST_P(HistoryItemButton, EmitsItsSignalWithTheEntryUnchanged) {
    const ButtonCase& row = GetParam();
    for (bool recording : {false, true}) {
        RecordingWindow window;
        auto* card = new HistoryItem(HistoryEntry(phone_record()), &window);
        hover(*card);                  // shown, and "▶" enabled, while idle
        // No second hover follows, so "▶" is still enabled and takes the click. The refusal
        // therefore has to come from a check made at the moment of the click.
        window.recording = recording;  // the hotkey starts a recording under the pointer
        QSignalSpy spy(card, row.signal);
        QSignalSpy clicked(card, &HistoryItem::clicked);
        QTest::mouseClick(card->findChild<QPushButton*>(row.button), Qt::LeftButton);
        // While idle each button emits. While recording, the play row expects no signal and the
        // stop and delete rows still expect one.
        const bool expected = !recording || row.while_recording;
        ASSERT_EQ(spy.count(), expected ? 1 : 0) << (recording ? "recording" : "idle");
        if (expected) {
            // A spy keeps each emission as a list of QVariants: the first index picks the
            // emission, the second the argument.
            EXPECT_EQ(qvariant_cast<HistoryEntry>(spy.at(0).at(0)).record(), phone_record());
        }
        EXPECT_EQ(clicked.count(), 0) << "a button press is not a card click";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, HistoryItemButton,
    ::testing::Values(ButtonCase{"play", "historyPlayBtn", &HistoryItem::resume_clicked, false},
                      ButtonCase{"stop", "historyStopBtn", &HistoryItem::exit_resume_clicked, true},
                      ButtonCase{"delete", "historyDeleteBtn", &HistoryItem::delete_clicked, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryItemTest, AnyPressOnTheCardEmitsClickedAlsoWhileRecording) {
    for (bool recording : {false, true}) {
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            RecordingWindow window;
            window.recording = recording;
            auto* card = new HistoryItem(HistoryEntry(phone_record()), &window);
            // Gives the card a size that contains the point pressed below, since no layout or
            // window does it here.
            card->resize(300, 110);
            QSignalSpy clicked(card, &HistoryItem::clicked);
            // On the preview: its label lets the press through to the card.
            QTest::mousePress(card, button, {}, QPoint(40, 20));
            // Checked between press and release, which pins the signal to the press.
            ASSERT_EQ(clicked.count(), 1);
            EXPECT_EQ(qvariant_cast<HistoryEntry>(clicked.at(0).at(0)).record(), phone_record());
            QTest::mouseRelease(card, button, {}, QPoint(40, 20));
        }
    }
}

// The test above sends its press directly to the card. This one goes through a shown window, so Qt
// itself has to find the widget under the pointer.
TEST_F(HistoryItemTest, ThePreviewLetsPressesThroughToTheCard) {
    RecordingWindow window;
    auto* card = new HistoryItem(HistoryEntry(json{{"text", "hello there"}}), &window);
    window.resize(300, 110);
    card->resize(300, 110);
    window.show();
    // The layout and the native window are needed below, for the label's geometry and for
    // delivering the click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(card, &HistoryItem::clicked);
    const QPoint on_preview = card->mapTo(&window, preview_of(*card)->geometry().center());
    // childAt skips widgets that are transparent for mouse events, so the answer is the card and
    // not the label lying on top of it.
    EXPECT_EQ(window.childAt(on_preview), card);
    // Sent to the QWindow rather than a widget, so the press takes the same route as one from a
    // real mouse.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, on_preview);
    EXPECT_EQ(clicked.count(), 1);
}

// --- context menu -------------------------------------------------------------

TEST_F(HistoryItemTest, TheMenuOffersToContinueWhileIdle) {
    RecordingWindow window;
    auto* card = new HistoryItem(HistoryEntry(phone_record()), &window);
    // The caller owns the menu. Building it apart from opening it lets the test trigger the action
    // without a blocking popup.
    const std::unique_ptr<QMenu> menu = card->create_context_menu();
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* action = menu->actions().front();
    EXPECT_EQ(utf8(action->text()), "▶ Continue Recording");
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(menu->styleSheet().contains("#2a2a2a"));

    QSignalSpy resume(card, &HistoryItem::resume_clicked);
    action->trigger();
    ASSERT_EQ(resume.count(), 1);
    EXPECT_EQ(qvariant_cast<HistoryEntry>(resume.at(0).at(0)).record(), phone_record());

    // A recording that starts while the menu is open refuses the action too.
    window.recording = true;
    // The action was built while idle and is still enabled, so the state must be checked again
    // when it fires. The count stays at the 1 from the first trigger.
    action->trigger();
    EXPECT_EQ(resume.count(), 1);
}

TEST_F(HistoryItemTest, TheMenuOnlyWarnsWhileRecording) {
    RecordingWindow window;
    window.recording = true;
    auto* card = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), &window);
    const std::unique_ptr<QMenu> menu = card->create_context_menu();
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* action = menu->actions().front();
    EXPECT_EQ(utf8(action->text()), "⚠ Recording in progress...");
    EXPECT_FALSE(action->isEnabled());
    QSignalSpy resume(card, &HistoryItem::resume_clicked);
    // Qt ignores trigger on a disabled action, so not even a direct call gets through.
    action->trigger();
    EXPECT_EQ(resume.count(), 0);
}

// Records what happens in one list, so the order of the click signal and the menu is checked as
// well as their presence.
TEST_F(HistoryItemTest, ARightClickEmitsClickedThenOpensTheMenu) {
    for (bool recording : {false, true}) {
        RecordingWindow window;
        window.recording = recording;
        auto* card = new HistoryItem(HistoryEntry(json{{"text", "hi"}}), &window);
        window.resize(300, 110);
        card->resize(300, 110);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QStringList events;
        QObject::connect(card, &HistoryItem::clicked, [&] { events << "clicked"; });
        // The menu runs its own event loop; look at it from inside and close it.
        QTimer poll;
        // An open menu would hold up the code below, but timers still fire inside its event loop.
        // Ticks before it opens find no popup and do nothing.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    events << QString("menu: %1 %2").arg(action->text(), action->isEnabled() ? "on" : "off");
                // Ends the menu's event loop, so the test can carry on.
                menu->close();
            }
        });
        poll.start(10);
        QTest::mousePress(window.windowHandle(), Qt::RightButton, {}, QPoint(40, 20));
        // Platforms differ in whether the context menu follows the press or the release, so both
        // are sent.
        QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {}, QPoint(40, 20));
        // Waits for the click and one menu entry, since the menu may open only after the mouse
        // calls have returned.
        ASSERT_TRUE(wait_until([&] {
            QCoreApplication::processEvents();
            return events.size() >= 2;
        }));
        const QString item = recording ? "⚠ Recording in progress... off" : "▶ Continue Recording on";
        // Comparing the full list also rules out a second "clicked" or another menu entry.
        EXPECT_EQ(events, (QStringList{"clicked", "menu: " + item}));
    }
}

// --- theme and font ----------------------------------------------------------

// The card on black: its translucent background reads as its colour's share.
struct CardOnBlack {
    // Declared before card, whose initialiser takes its address. It is also the parent that
    // deletes the card.
    QWidget backdrop;
    HistoryItem* card;

    CardOnBlack() : card(new HistoryItem(HistoryEntry(json{{"text", "hello"}}), &backdrop)) {
        backdrop.resize(300, 110);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        backdrop.setPalette(palette);
        // Without this a child widget's parent would not be sure to paint the black from its
        // palette, and the blended colours would shift.
        backdrop.setAutoFillBackground(true);
        card->setGeometry(0, 0, 300, 110);
    }
    // Inside the border, left of the text, below the rounded corner.
    QColor background() { return backdrop.grab().toImage().pixelColor(5, 55); }
};

// Allows 3 steps per channel for the rounding that comes with blending a translucent colour. The
// label names the state that failed.
void expect_near(const QColor& actual, const QColor& expected, const char* what) {
    EXPECT_NEAR(actual.red(), expected.red(), 3) << what;
    EXPECT_NEAR(actual.green(), expected.green(), 3) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), 3) << what;
}

struct CardColourCase {
    const char* name;
    std::string_view theme;
    QColor normal;  // over black
    // The active card's colour, over black as well.
    QColor active;
};
TELLWISE_PRINT_ROW_BY_NAME(CardColourCase)

class HistoryItemTheme : public HistoryItemTest, public ::testing::WithParamInterface<CardColourCase> {};

TEST_P(HistoryItemTheme, RestylesWithoutLosingTheActiveState) {
    const CardColourCase& row = GetParam();
    CardOnBlack view;
    // Set before the theme changes, so update_theme has to carry the state over rather than fall
    // back to the normal look.
    view.card->set_active(true);
    ThemeManager::set_theme(row.theme);
    view.card->update_theme();
    EXPECT_TRUE(view.card->is_active());
    // The flag alone could survive while the card is painted as normal, so the pixel is checked
    // too.
    expect_near(view.background(), row.active, "active");
    view.card->set_active(false);
    expect_near(view.background(), row.normal, "normal");

    // The preview and meta colours are the theme's text roles.
    view.card->ensurePolished();
    // Looked up in the current theme rather than written into the table, so these checks follow
    // the theme if its text colours change.
    const QColor primary = theme_qcolor(ThemeManager::get_colors().at("text_primary"));
    const QColor secondary = theme_qcolor(ThemeManager::get_colors().at("text_secondary"));
    QLabel* preview = preview_of(*view.card);
    // Style sheet colours reach a widget's palette when it is polished. That normally happens on
    // showing, and this window is not shown.
    preview->ensurePolished();
    EXPECT_EQ(preview->palette().color(QPalette::WindowText).name(), primary.name());
    for (QLabel* meta : meta_of(*view.card)) {
        meta->ensurePolished();
        EXPECT_EQ(meta->palette().color(QPalette::WindowText).name(), secondary.name());
    }
}

// Expected: the background's colour times its alpha, over black.
INSTANTIATE_TEST_SUITE_P(
    Themes, HistoryItemTheme,
    ::testing::Values(CardColourCase{"dark", THEME_DEFAULT_DARK, QColor(8, 8, 8), QColor(17, 11, 30)},
                      CardColourCase{"light", THEME_DEFAULT_LIGHT, QColor(179, 179, 179), QColor(17, 11, 30)},
                      CardColourCase{"frost", THEME_ARCTIC_FROST, QColor(128, 128, 128), QColor(9, 19, 37)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryItemTest, TheFontPresetReachesThePreviewAndSurvivesARestyle) {
    HistoryItem card{HistoryEntry(json{{"text", "hello"}})};
    card.apply_font_preset("code_tech");
    const QFont code = get_font_manager().get_font_from_preset("code_tech");
    EXPECT_EQ(preview_of(card)->font().family(), code.family());
    EXPECT_EQ(preview_of(card)->font().pointSize(), code.pointSize());
    // Restyling can replace a label's font, so the preset must hold through both a theme update
    // and a change of the active state.
    card.update_theme();
    card.set_active(true);
    EXPECT_EQ(preview_of(card)->font().family(), code.family());

    // Without an id: the user's preset (none saved here, so the default).
    card.apply_font_preset();
    EXPECT_EQ(preview_of(card)->font().family(),
              get_font_manager().get_font_from_preset(get_font_preset_id()).family());
}

// The preview's room holds whole lines only, for every preset's font: a
// last line cut through its middle shows the tops of its letters.
TEST_F(HistoryItemTest, ThePreviewShowsWholeLinesInEveryFont) {
    // Exactly 200 characters, the longest text a full card shows uncut.
    const std::string text(200, 'w');
    for (const char* preset : {"clean_modern", "code_tech", "easy_reading", "classic"}) {
        SCOPED_TRACE(preset);
        HistoryItem card{HistoryEntry(json{{"text", text}})};
        // Applied before measuring, because both the line height and the room depend on the font.
        card.apply_font_preset(preset);
        const int line = preview_of(card)->fontMetrics().lineSpacing();
        const int room = preview_of(card)->maximumHeight();
        // Together the three checks ask for the largest multiple of the line height that fits in
        // 72 pixels. With lines of 17 the room is 68: four whole lines, and a fifth would need 85.
        EXPECT_LE(room, 72);
        EXPECT_GT(room + line, 72) << "a whole line more would still fit";
        EXPECT_EQ(room % line, 0) << "room " << room << " for lines of " << line;
    }
}
