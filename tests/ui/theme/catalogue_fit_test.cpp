// The catalogue texts fit the widgets that show them, measured in the shipped
// Inter (the default preset, and close in width to Segoe UI, the widgets'
// style-sheet font) and JetBrains Mono for the monospace places.
//
// Budgets come from the layouts: the settings sidebar is 240 px with a 6 px
// scroll bar, section content has 40 px on the left and 16 px on the right
// (178 px); the history sidebar is 240 px; the smallest window leaves the card
// 352 px (400 - 2 x 4 inset - 2 x 20 margins). Icon prefixes ("📂  ") and
// indicators are taken off the budget, not measured. Word-wrapped notes get a
// number of lines. TELLWISE_FIT_SHOW=1 prints every measurement, for
// choosing a shorter text.
#include <gtest/gtest.h>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "core/paths.h"
#include "i18n/translation_manager.h"
#include "support/test_support.h"
#include "ui/theme/font_manager.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

// The sums are left written out so that a changed margin can be corrected in its own term. Rows
// further down subtract what else shares the line with their text.
constexpr double SETTINGS_CONTENT = 240 - 6 - 40 - 16;  // 178
// The feedback form has 16 px on both sides, so its texts get 24 px more than those of the other
// sections.
constexpr double FEEDBACK_CONTENT = 240 - 6 - 16 - 16;  // 202
constexpr double CARD = 400 - 2 * 4 - 2 * 20;           // 352
// Subtracted because the emoji is not part of the measured text: button_export_history keeps 178 -
// 12 - 20 = 146 px.
constexpr double ICON = 20;                             // an emoji and two blanks
// Leaves a checkbox label 178 - 20 = 158 px.
constexpr double CHECK_INDICATOR = 14 + 6;

// Selects the font in advance(): SANS measures in Inter, MONO in JetBrains Mono.
enum Family { SANS, MONO };

// Rows are filled by position, so a new field belongs at the end with a default; inserted earlier,
// it would shift the values of the existing rows.
struct FitCase {
    const char* name;
    // May mix fixed text with several placeholders; everything left after filling is measured as
    // one string.
    std::string text;  // {section.key} placeholders
    Family family;
    int px, weight;
    double budget;  // px; for wrapped texts the width of one line
    // With 1 the whole budget counts; more lines count at a reduced rate, see the test below.
    int lines = 1;
    const char* beside_key = nullptr;  // a framed hotkey shown to the right, taken off the budget
};
TELLWISE_PRINT_ROW_BY_NAME(FitCase)

double advance(const QString& text, Family family, int px, int weight) {
    // Qt silently substitutes another font for a missing family, so the widths mean something only
    // after the fixture has found both.
    QFont f(family == SANS ? "Inter" : "JetBrains Mono");
    // Pixels rather than points keep the result independent of the screen's resolution, as the
    // budgets are in pixels too.
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    // The advance of the text on a single line, with fractions; wrapping is allowed for in the
    // budget, not here.
    return QFontMetricsF(f).horizontalAdvance(text);
}

// A hotkey action label shares its row with the framed key (10 px, weight
// 600, monospace, 6 px padding and a border on each side) and 8 px spacing.
FitCase hotkey_row(const char* name, const char* text, const char* key) {
    // Takes only the 8 px spacing off here, leaving 170. The key's own width is subtracted in the
    // test, where it can be measured.
    return FitCase{name, text, SANS, 11, 500, SETTINGS_CONTENT - 8, 1, key};
}

// Replaces each {section.key} with its text in the manager's current language and copies
// everything between unchanged. "✅ {settings.sync_status_on}" keeps the mark and the blank and
// gets the translation behind them. Inserted texts are not searched again, so braces within a
// translation stay as they are.
std::string fill(const std::string& text, const TranslationManager& tm) {
    // Digits are allowed only after the dot, as in help.tip_1. A placeholder that does not match,
    // for instance one with a capital letter, stays in the text and is measured literally. Static,
    // so the pattern is compiled once for all rows.
    static const std::regex placeholder(R"(\{([a-z_]+\.[a-z_0-9]+)\})");
    std::string out;
    // Marks the end of what has been copied so far. It moves behind each match, so the next append
    // takes just the text between two placeholders.
    auto last = text.cbegin();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
        out.append(last, (*it)[0].first);
        out += tm.get((*it)[1].str());
        last = (*it)[0].second;
    }
    // Copies the rest after the last placeholder, or the whole text when there was none.
    out.append(last, text.cend());
    return out;
}

class CatalogueFit : public ::testing::TestWithParam<FitCase> {
protected:
    void SetUp() override {
        // Has to come before the family check, which would otherwise miss fonts that are shipped
        // but not installed on the system.
        get_font_manager();  // registers the shipped fonts
        // Skips rather than fails, because widths measured in a substitute font would say nothing
        // about the layout.
        if (!QFontDatabase::hasFamily("Inter") || !QFontDatabase::hasFamily("JetBrains Mono"))
            GTEST_SKIP() << "Inter or JetBrains Mono missing from " << get_fonts_path()
                         << " (Debian packages fonts-inter, fonts-jetbrains-mono)";
    }
};

// Each row is measured in all three languages with the same budget, so the longest translation
// decides whether a text fits.
TEST_P(CatalogueFit, InEveryLanguage) {
    const FitCase& c = GetParam();
    TranslationManager tm(get_translations_path());
    for (const char* lang : {"en", "de", "ro"}) {
        // The assertion ends the row when a language cannot be loaded; going on would measure the
        // previous language's texts under the wrong label.
        ASSERT_TRUE(tm.set_language(lang));
        const std::string text = fill(c.text, tm);
        // The total width of the text as if on one line. For wrapped rows it is compared with the
        // pooled room of the lines: three lines of 178 px count as 3 x 178 x 0.85 = 453.9 px.
        const double width = advance(QString::fromStdString(text), c.family, c.px, c.weight);
        // A wrapped text loses up to a word's width on each line but the last.
        double room = c.lines == 1 ? c.budget : c.lines * c.budget * 0.85;
        // The 14 px are the frame around the key: 6 px padding and a 1 px border on each side. A
        // key 60 px wide would leave its label 170 - 60 - 14 = 96 px. Font, size and weight here
        // have to match the way the key is drawn.
        if (c.beside_key) room -= advance(c.beside_key, MONO, 10, 600) + 14;
        // Only the variable's presence counts, so even the value 0 turns the printout on.
        if (std::getenv("TELLWISE_FIT_SHOW"))
            std::printf("%-28s %s %4.0f / %4.0f  %s\n", c.name, lang, width, room, text.c_str());
        // An expectation, not an assertion, so one run reports every language that is too wide.
        // The comparison uses the exact widths while the message rounds them: 178.4 against 178
        // fails although both print as 178.
        EXPECT_LE(width, room) << lang << ": \"" << text << "\" is " << std::lround(width) << " px, room "
                               << std::lround(room) << " px";
    }
}

// Builds the test name and the placeholder from one word: SECTION(hotkeys) gives section_hotkeys
// and {settings.hotkeys}, so the argument must be the catalogue key itself. The budget for a
// section title comes to 240 - 6 - 32 - 14 - 20 - 16 = 152 px.
#define SECTION(key)                                                                       \
    FitCase {                                                                              \
        "section_" #key, "{settings." #key "}", SANS, 13, 500, 240 - 6 - 32 - 14 - 20 - 16 \
    }

// The row names become test names, so they must be unique and use only letters, digits and
// underscores. Each budget starts from the container's width and drops what shares the line: the
// feedback kinds keep 202 - 3 x 34 - 12 = 88 px for three labels together, the card's title 352 -
// 12 - 110 - 28 - 24 = 178 px. The help headers are measured joined, against five lines of 178 px,
// 890 in all. Rows with figures, such as the clock and the statistics, carry sample values so that
// the digits take up room as well.
INSTANTIATE_TEST_SUITE_P(
    Widgets, CatalogueFit,
    ::testing::Values(
        // Settings sidebar
        FitCase{"sidebar_title_settings", "{sidebar.settings}", SANS, 16, 600, 240 - 20 - 12 - 24 - 10},
        SECTION(recording), SECTION(ai_model), SECTION(appearance), SECTION(language), SECTION(hotkeys),
        SECTION(sessions), SECTION(mobile_sync), SECTION(help_faq), SECTION(feedback),
        FitCase{"label_speech_language", "{settings.speech_language}", SANS, 11, 500, SETTINGS_CONTENT},
        FitCase{"label_theme", "{settings.theme}", SANS, 11, 500, SETTINGS_CONTENT},
        FitCase{"label_font", "{settings.font}", SANS, 11, 500, SETTINGS_CONTENT},
        FitCase{"current_preset_row", "{settings.current} System Default", SANS, 11, 600, SETTINGS_CONTENT - 8},
        FitCase{"checkbox_auto_copy", "{settings.auto_copy}", SANS, 11, 400, SETTINGS_CONTENT - CHECK_INDICATOR},
        FitCase{"checkbox_sound_effects", "{settings.sound_effects}", SANS, 11, 400,
                SETTINGS_CONTENT - CHECK_INDICATOR},
        FitCase{"checkbox_ai_punctuation", "{settings.ai_punctuation}", SANS, 11, 400,
                SETTINGS_CONTENT - CHECK_INDICATOR},
        FitCase{"checkbox_sync_enable", "{settings.sync_enable}", SANS, 11, 400, SETTINGS_CONTENT - CHECK_INDICATOR},
        FitCase{"button_change_font", "{settings.change_font}", SANS, 11, 500, SETTINGS_CONTENT - 12},
        FitCase{"button_open_data_folder", "{settings.open_data_folder}", SANS, 11, 500, SETTINGS_CONTENT - 12 - ICON},
        FitCase{"button_export_history", "{settings.export_history}", SANS, 11, 500, SETTINGS_CONTENT - 12 - ICON},
        FitCase{"sync_status_off", "{settings.sync_status_off}", SANS, 11, 400, SETTINGS_CONTENT},
        FitCase{"sync_status_on", "✅ {settings.sync_status_on}", SANS, 11, 400, SETTINGS_CONTENT},
        FitCase{"sync_status_starting", "{settings.sync_status_starting}", SANS, 11, 400, SETTINGS_CONTENT},
        FitCase{"note_sync_info", "{settings.sync_info}", SANS, 10, 400, SETTINGS_CONTENT, 3},
        hotkey_row("hotkey_record_stop", "{hotkeys.record_stop}", "Ctrl+Space"),
        hotkey_row("hotkey_cancel", "{hotkeys.cancel}", "Escape"),
        hotkey_row("hotkey_copy_last", "{hotkeys.copy_last}", "Ctrl+Shift+C"),
        FitCase{"note_hotkeys", "{hotkeys.global_note}", SANS, 10, 400, SETTINGS_CONTENT, 3},
        FitCase{"help_headers",
                "{help.getting_started}|{help.keyboard_shortcuts}|{help.ai_models}|{help.tips_title}|"
                "{help.troubleshooting}",
                SANS, 11, 600, SETTINGS_CONTENT * 5},  // five headers, each on its own line
        FitCase{"help_getting_started_1", "• {help.getting_started_1}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_getting_started_2", "• {help.getting_started_2}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_getting_started_3", "• {help.getting_started_3}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_shortcut_record", "• {help.shortcut_record}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_shortcut_cancel", "• {help.shortcut_cancel}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_shortcut_copy", "• {help.shortcut_copy}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_model_tiny", "• {help.model_tiny}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_model_base", "• {help.model_base}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_model_other", "• {help.model_other}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_tip_1", "• {help.tip_1}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_tip_2", "• {help.tip_2}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_tip_3", "• {help.tip_3}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_trouble_1", "• {help.trouble_1}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_trouble_2", "• {help.trouble_2}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        FitCase{"help_trouble_3", "• {help.trouble_3}", SANS, 10, 400, SETTINGS_CONTENT, 2},
        // Feedback form: three radio buttons in one row (indicator 12, spacing 4, icon, 6 between)
        FitCase{"feedback_kinds_row", "{feedback.idea}{feedback.bug}{feedback.hi}", SANS, 11, 400,
                FEEDBACK_CONTENT - 3 * (12 + 4 + 18) - 2 * 6},
        FitCase{"feedback_send", "{feedback.send}", SANS, 12, 600, FEEDBACK_CONTENT - 20 - 32 - ICON},
        FitCase{"feedback_sent", "{feedback.sent}", SANS, 16, 600, FEEDBACK_CONTENT},
        FitCase{"feedback_thanks", "{feedback.thanks}", SANS, 11, 400, FEEDBACK_CONTENT},
        FitCase{"feedback_send_another", "{feedback.send_another}", SANS, 11, 500, FEEDBACK_CONTENT - 32},
        FitCase{"feedback_footer", "{feedback.footer}", SANS, 10, 400, FEEDBACK_CONTENT, 2},
        FitCase{"feedback_placeholder", "{feedback.placeholder}", SANS, 11, 400, FEEDBACK_CONTENT - 20 - 18, 3},
        // History sidebar
        FitCase{"sidebar_title_history", "{sidebar.history}", SANS, 16, 600, 240 - 20 - 12 - 24 - 10},
        FitCase{"search_placeholder", "{history.search_placeholder}", SANS, 12, 400, 240 - 24 - 24 - 24 - 20},
        FitCase{"no_results", "{history.no_results}", SANS, 11, 400, 240 - 24 - 32},
        FitCase{"clear_history", "{history.clear_history}", SANS, 12, 600, 240 - 24 - 20 - ICON},
        FitCase{"stats_header", "{history.this_session}", SANS, 12, 600, 240 - 40},
        FitCase{"stats_recordings", "{history.recordings}", SANS, 12, 400, 240 - 40 - 70},
        FitCase{"stats_total_words", "{history.total_words}", SANS, 12, 400, 240 - 40 - 70},
        FitCase{"stats_sessions", "{history.sessions}", SANS, 12, 400, 240 - 40 - 70},
        FitCase{"menu_continue", "▶ {history.continue_recording}", SANS, 13, 400, 300},
        FitCase{"menu_busy", "⚠ {history.recording_in_progress}", SANS, 13, 400, 300},
        // Main card
        FitCase{"title", "{main.dictation}", SANS, 20, 700, CARD - 12 - 110 - 28 - 3 * 8},
        FitCase{"status_idle", "{main.tap_to_speak}", SANS, 20, 300, CARD},
        FitCase{"status_listening", "{status.listening}", SANS, 20, 300, CARD},
        FitCase{"status_processing", "{status.processing}", SANS, 20, 300, CARD},
        FitCase{"status_resuming", "{status.resuming}", SANS, 20, 300, CARD},
        FitCase{"sub_status", "{main.press_hotkey}", MONO, 12, 400, CARD},
        FitCase{"warning_recording", "{warnings.recording_in_progress}", MONO, 12, 400, CARD},
        FitCase{"warning_processing", "{warnings.processing_in_progress}", MONO, 12, 400, CARD},
        FitCase{"close_button", "{main.close_app}", SANS, 13, 500, CARD - 2 * 32 - 2 * 12 - 32},
        FitCase{"transcript_placeholder", "{main.placeholder_text}", SANS, 13, 400, CARD - 24},
        FitCase{"recording_clock", "⏺  123.4s {main.recorded}", MONO, 12, 600, CARD},
        FitCase{"statistics_row", "5:42 • 612 {main.words}|Total:2:05:33•24180 {main.words}", MONO, 11, 600,
                CARD - 5 * 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
