// The history sidebar on a real history file: search, delete with its
// question, clear, export, and entries arriving while a search is applied.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "main_window_test_support.h"
#include "ui/components/history_item.h"
#include "ui/components/stats_section.h"
#include "ui/main_window/history_sidebar.h"

namespace tellwise {
namespace {

using namespace std::chrono_literals;

// Stands in for the message boxes: it records what was asked or told and holds the replies. The
// tuple is title, text and error flag. An empty save_path acts as a cancelled file dialog, and a
// question is answered with yes unless a test says otherwise.
struct DialogLog {
    std::vector<std::pair<QString, QString>> questions;
    std::vector<std::tuple<QString, QString, bool>> messages;
    std::vector<QString> save_prompts;
    bool answer = true;
    QString save_path;
};

class HistorySidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Theme and language are shared by the whole process. The theme is reset on both sides of
        // a test, and the language is fixed because the tests compare English titles.
        ThemeManager::reset_for_tests();
        get_translator().set_language("en");
    }
    void TearDown() override { ThemeManager::reset_for_tests(); }

    // The callbacks read `log` when they are called, so a test can change the answer or the path
    // after the sidebar has been built. They capture the fixture, which outlives a sidebar local
    // to a test.
    HistorySidebar::Dialogs dialogs() {
        return {.confirm =
                    [this](const QString& title, const QString& text) {
                        log.questions.emplace_back(title, text);
                        return log.answer;
                    },
                .save_file =
                    [this](const QString&, const QString& proposed, const QString&) {
                        log.save_prompts.push_back(proposed);
                        return log.save_path;
                    },
                .inform = [this](const QString& title, const QString& text,
                                 bool error) { log.messages.emplace_back(title, text, error); }};
    }

    std::vector<QString> shown_texts(const HistorySidebar& s) const {
        std::vector<QString> out;
        // isHidden() and not isVisible(): most tests never show the sidebar, and a child of an
        // unshown window is never visible, while isHidden() still tells which cards the search has
        // hidden.
        for (HistoryItem* card : s.items())
            if (!card->isHidden()) out.push_back(card->get_data().text());
        return out;
    }

    void type_and_wait(HistorySidebar& s, const QString& text) {
        s.search_field()->clear();
        QTest::keyClicks(s.search_field(), text);
        // Shows that typing started the debounce. Without this check, the wait below would pass at
        // once on a timer that never ran.
        ASSERT_TRUE(s.search_timer().isActive());
        ASSERT_TRUE(test::wait_until([&] {
            QCoreApplication::processEvents();
            return !s.search_timer().isActive();
        }));
    }

    // The folder is declared before the store, whose path lies in it, so it is created first and
    // removed last.
    test::TempDir dir;
    history::HistoryStore store{dir.path() / "history.json"};
    DialogLog log;
};

TEST_F(HistorySidebarTest, SearchIgnoresCaseAfterTheDebounce) {
    // The arguments after the text are the length in seconds and the word count.
    store.add("say hello to the team", 2, 5);
    store.add("buy milk", 1, 2);
    store.add("Hello again", 1, 2);
    HistorySidebar s(store, dialogs());
    ASSERT_EQ(s.items().size(), 3u);

    // The spaces around the word and its capitals must not matter. The matches come newest first,
    // the reverse of the order in which they were added.
    type_and_wait(s, QStringLiteral("  HELLO "));
    EXPECT_EQ(shown_texts(s),
              (std::vector<QString>{QStringLiteral("Hello again"), QStringLiteral("say hello to the team")}));
    EXPECT_TRUE(s.no_results_label()->isHidden());

    type_and_wait(s, QStringLiteral("zebra"));
    EXPECT_TRUE(shown_texts(s).empty());
    EXPECT_FALSE(s.no_results_label()->isHidden());

    // Emptying the field goes through the same debounce as typing, so the full list returns only
    // after the timer has run out.
    s.search_field()->clear();
    ASSERT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return !s.search_timer().isActive();
    }));
    EXPECT_EQ(shown_texts(s).size(), 3u);
    EXPECT_TRUE(s.no_results_label()->isHidden());
}

TEST_F(HistorySidebarTest, ASearchInAnEmptyHistoryShowsNoNoResultsLine) {
    HistorySidebar s(store, dialogs());
    type_and_wait(s, QStringLiteral("anything"));
    // With no entries there is nothing a search could have missed, so the line stays hidden. It
    // belongs to a history that has entries of which none match.
    EXPECT_TRUE(s.no_results_label()->isHidden());
}

TEST_F(HistorySidebarTest, EntriesAddedDuringASearchAreShownRegardless) {
    store.add("hello world", 2, 2);
    store.add("other", 1, 1);
    HistorySidebar s(store, dialogs());
    type_and_wait(s, QStringLiteral("hello"));
    ASSERT_EQ(shown_texts(s).size(), 1u);
    store.add("brand new words", 1, 3);
    // A refresh adds the new card without applying the search to it and without lifting the
    // search: "brand new words" shows although it lacks "hello", while "other" stays hidden.
    // items() counts hidden cards too, hence three.
    s.refresh();
    EXPECT_EQ(shown_texts(s), (std::vector<QString>{QStringLiteral("brand new words"), QStringLiteral("hello world")}));
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_EQ(s.items()[0]->get_data().text(), QStringLiteral("brand new words"));  // newest on top
}

TEST_F(HistorySidebarTest, DeleteAsksAndRemovesExactlyThatEntry) {
    const auto first = store.add("first", 1, 1);
    const auto middle = store.add("middle", 2, 1);
    store.add("last", 3, 1);
    HistorySidebar s(store, dialogs());
    // The newest entry is on top, so the cards are "last", "middle", "first", and index 1 is the
    // middle one.
    HistoryItem* middle_card = s.items()[1];
    ASSERT_EQ(middle_card->get_data().text(), QStringLiteral("middle"));

    log.answer = false;
    emit middle_card->delete_clicked(middle_card->get_data());
    // Pumps events instead of checking at once, so the test also holds if the question is asked
    // from a later event and not inside the emit.
    ASSERT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return !log.questions.empty();
    }));
    EXPECT_EQ(log.questions[0].first, QStringLiteral("Delete Transcription"));
    EXPECT_EQ(store.entries().size(), 3u);
    EXPECT_EQ(s.items().size(), 3u);

    log.answer = true;
    // The refusal left the card in place, so the same pointer can be used again. After this
    // deletion the list is read afresh and the pointer is left alone.
    emit middle_card->delete_clicked(middle_card->get_data());
    ASSERT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return store.entries().size() == 2u;
    }));
    EXPECT_EQ(log.questions.size(), 2u);
    EXPECT_EQ(store.find(middle), nullptr);
    EXPECT_NE(store.find(first), nullptr);
    ASSERT_EQ(s.items().size(), 2u);
    EXPECT_EQ(s.items()[0]->get_data().text(), QStringLiteral("last"));
    EXPECT_EQ(s.items()[1]->get_data().text(), QStringLiteral("first"));
    EXPECT_EQ(s.get_stats_section()->row_value(1)->text(), QStringLiteral("2"));

    // What was saved is what is shown.
    history::HistoryStore reread(dir.path() / "history.json");
    reread.load();
    ASSERT_EQ(reread.entries().size(), 2u);
    // The file keeps the newest entry first as well, matching the order of the cards.
    EXPECT_EQ(history::record_text(reread.entries()[0]), "last");
    EXPECT_EQ(history::record_text(reread.entries()[1]), "first");
}

TEST_F(HistorySidebarTest, ClearEmptiesTheListAndTheFile) {
    store.add("one", 1, 1);
    store.add("two", 1, 1);
    HistorySidebar s(store, dialogs());
    // Unlike deleting one entry, this button clears without a question from the sidebar, as the
    // empty list of questions below confirms.
    QTest::mouseClick(s.clear_button(), Qt::LeftButton);
    EXPECT_TRUE(store.empty());
    EXPECT_TRUE(s.items().empty());
    EXPECT_TRUE(log.questions.empty());
    // A second store on the same file shows that the clearing reached the disk and not just the
    // entries in memory.
    history::HistoryStore reread(dir.path() / "history.json");
    reread.load();
    EXPECT_TRUE(reread.empty());
}

TEST_F(HistorySidebarTest, ExportWritesTheWholeHistoryEvenWhatASearchHides) {
    store.add("hello export", 4.5, 2);
    store.add("second entry", 0, 2);
    HistorySidebar s(store, dialogs());
    // Hides "second entry" before the export, so finding it in the file proves that the export
    // reads the store and not the visible cards.
    type_and_wait(s, QStringLiteral("hello"));
    log.save_path = QString::fromStdString((dir.path() / "export.txt").string());
    s.export_history();

    ASSERT_EQ(log.save_prompts.size(), 1u);
    EXPECT_TRUE(log.save_prompts[0].startsWith(QStringLiteral("Tellwise_History_")));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(std::get<0>(log.messages[0]), QStringLiteral("Export Complete"));
    EXPECT_TRUE(std::get<1>(log.messages[0]).contains(log.save_path));
    std::ifstream in(dir.path() / "export.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Tellwise - Transcription History Export"), std::string::npos);
    EXPECT_NE(text.str().find("Total Entries: 2"), std::string::npos);
    EXPECT_NE(text.str().find("hello export"), std::string::npos);
    EXPECT_NE(text.str().find("second entry"), std::string::npos);
    EXPECT_NE(text.str().find("Duration: 4.5s"), std::string::npos);
    // Exporting only reads: the number of entries is the same afterwards.
    EXPECT_EQ(store.entries().size(), 2u);
}

// One case of the export: what the history holds, where the user saves, and the message that must
// follow.
struct ExportRow {
    const char* name;
    bool with_entry;
    const char* save_to;  // relative to the temp folder; "" cancels
    const char* title;    // of the one message; "" for none
    bool error;
};
TELLWISE_PRINT_ROW_BY_NAME(ExportRow)

class ExportOutcomes : public HistorySidebarTest, public ::testing::WithParamInterface<ExportRow> {};

TEST_P(ExportOutcomes, ReportEachOutcomeAndNeverChangeTheHistory) {
    const ExportRow& row = GetParam();
    if (row.with_entry) store.add("kept", 1, 1);
    HistorySidebar s(store, dialogs());
    // For the cancelled case the path stays empty, which is how the dialog reports that no file
    // was chosen.
    if (*row.save_to) log.save_path = QString::fromStdString((dir.path() / row.save_to).string());
    s.export_history();
    // Cancelling must pass in silence: neither a success nor an error message.
    if (*row.title) {
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(std::get<0>(log.messages[0]), QString::fromUtf8(row.title));
        EXPECT_EQ(std::get<2>(log.messages[0]), row.error);
    } else {
        EXPECT_TRUE(log.messages.empty());
    }
    EXPECT_EQ(store.entries().size(), row.with_entry ? 1u : 0u);
}

// An empty history is answered with a plain notice, not an error. For the failure, history.json is
// the store's own file, so "history.json/x.txt" asks for a file inside a file, which cannot be
// created on any platform.
INSTANTIATE_TEST_SUITE_P(Outcomes, ExportOutcomes,
                         ::testing::Values(ExportRow{"empty_history", false, "x.txt", "No History", false},
                                           ExportRow{"cancelled", true, "", "", false},
                                           ExportRow{"folder_is_a_file", true, "history.json/x.txt", "Export Failed",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistorySidebarTest, ThemeChangeRestylesTheSearchFieldAndThePanel) {
    store.add("entry", 1, 1);
    HistorySidebar s(store, dialogs());
    s.set_sidebar_width(280);
    // A fixed size makes the sampled pixel meaningful: (140, 600) is halfway across the 280 px
    // panel and 40 px above its bottom edge, far from the one card at the top.
    s.resize(280, 640);
    s.show();
    ThemeManager::set_theme(THEME_DEFAULT_DARK);
    // Called by hand after each theme change, because the test relies on this call for the
    // restyling.
    s.apply_theme();
    EXPECT_TRUE(s.search_field()->styleSheet().contains(QStringLiteral("rgba(255, 255, 255, 0.05)")));
    const QColor dark = s.grab().toImage().pixelColor(140, 600);
    ThemeManager::set_theme(THEME_ARCTIC_FROST);
    s.apply_theme();
    EXPECT_TRUE(s.search_field()->styleSheet().contains(QStringLiteral("rgba(59, 130, 246, 0.5)")));
    const QColor frost = s.grab().toImage().pixelColor(140, 600);
    // Lightness runs from 0 to 255. The wide gap between 80 and 180 tells a dark panel from a
    // light one without tying the test to exact colours.
    EXPECT_LT(dark.lightness(), 80) << test::describe(dark);
    EXPECT_GT(frost.lightness(), 180) << test::describe(frost);
}

}  // namespace
}  // namespace tellwise
