/*
 * Checks colour parsing and the style-sheet builders that follow the current theme. Colour text
 * goes through rgba_to_tuple or hex_to_rgb and is compared number by number, and each colour of
 * each theme is run through the parser too. Builder tests set a theme in ThemeManager first and
 * then build, because the builders read that shared state; the text is searched for expected
 * declarations. Further tests hand the sheets to Qt, collecting its parse warnings and reading
 * painted pixels, and reset the theme when they finish.
 */
#include "ui/theme/styles.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTextEdit>

#include <functional>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"
#include "ui/theme/frost_theme.h"
#include "ui/theme/theme_manager.h"

using namespace tellwise;

namespace {

// --- colour conversion -----------------------------------------------------

struct RgbaCase {
    const char* name;
    const char* text;
    Rgba expected;
};
TELLWISE_PRINT_ROW_BY_NAME(RgbaCase)

class RgbaToTuple : public ::testing::TestWithParam<RgbaCase> {};

// A bad value is not reported by an exception or a flag. The caller just gets opaque white, which
// is why the accepted forms are tested so closely.
TEST_P(RgbaToTuple, ReadsTheTwoFormsAndGivesWhiteForAnythingElse) {
    EXPECT_EQ(rgba_to_tuple(GetParam().text), GetParam().expected) << GetParam().text;
}

// This is both a real colour and the answer for unreadable text, so a result equal to it does not
// tell which of the two happened.
constexpr Rgba WHITE{255, 255, 255, 255};

// Alpha is scaled to 0..255 and cut, not rounded: 0.4 gives 102, 0.6 gives 153, and 0.5 gives 127
// from 127.5. Blanks around the text and around each number are allowed, and hex digits may be in
// either case. Hex needs exactly six digits and rgba exactly four values, with bytes up to 255 and
// alpha from 0 to 1; the remaining rows break one of these rules each and expect white.
INSTANTIATE_TEST_SUITE_P(
    Forms, RgbaToTuple,
    ::testing::Values(
        RgbaCase{"hex_lower", "#a78bfa", {167, 139, 250, 255}}, RgbaCase{"hex_upper", "#A78BFA", {167, 139, 250, 255}},
        RgbaCase{"hex_black", "#000000", {0, 0, 0, 255}},
        RgbaCase{"rgba_with_blanks", "rgba(167, 139, 250, 0.4)", {167, 139, 250, 102}},
        RgbaCase{"rgba_without_blanks", "rgba(0,0,0,0.6)", {0, 0, 0, 153}},
        RgbaCase{"rgba_transparent", "rgba(0, 0, 0, 0)", {0, 0, 0, 0}},
        RgbaCase{"rgba_opaque", "rgba(59, 130, 246, 1)", {59, 130, 246, 255}},
        RgbaCase{"rgba_inner_blanks", "rgba( 12 ,34 , 56 , 0.5 )", {12, 34, 56, 127}},
        RgbaCase{"surrounding_blanks", "  #ffb800 ", {255, 184, 0, 255}}, RgbaCase{"three_digits", "#fff", WHITE},
        RgbaCase{"eight_digits", "#ff000080", WHITE}, RgbaCase{"not_hex_digits", "#gg0000", WHITE},
        RgbaCase{"colour_name", "red", WHITE}, RgbaCase{"rgb_form", "rgb(1, 2, 3)", WHITE},
        RgbaCase{"rgba_three_values", "rgba(1, 2, 3)", WHITE},
        RgbaCase{"rgba_five_values", "rgba(1, 2, 3, 0.5, 9)", WHITE},
        RgbaCase{"rgba_byte_too_large", "rgba(256, 0, 0, 0.5)", WHITE},
        RgbaCase{"rgba_negative", "rgba(-1, 0, 0, 0.5)", WHITE},
        RgbaCase{"rgba_alpha_above_one", "rgba(0, 0, 0, 1.5)", WHITE},
        RgbaCase{"rgba_empty_value", "rgba(0, , 0, 0.5)", WHITE}, RgbaCase{"rgba_unclosed", "rgba(0, 0, 0, 0.5", WHITE},
        RgbaCase{"rgba_word", "rgba", WHITE}, RgbaCase{"blur_number", "25", WHITE}, RgbaCase{"empty", "", WHITE},
        RgbaCase{"blanks", "   ", WHITE}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike rgba_to_tuple, this one throws on bad input instead of giving white. The leading sign may
// be missing or doubled, but after it is stripped six hex digits must remain, so the short form
// "#fff" is refused.
TEST(HexToRgb, StripsNumberSignsAndReadsSixDigits) {
    EXPECT_EQ(hex_to_rgb("#FFB800"), (std::array<int, 3>{255, 184, 0}));
    EXPECT_EQ(hex_to_rgb("##8b5cf6"), (std::array<int, 3>{139, 92, 246}));
    EXPECT_EQ(hex_to_rgb("000000"), (std::array<int, 3>{0, 0, 0}));
    EXPECT_THROW(hex_to_rgb("#fff"), std::invalid_argument);
    EXPECT_THROW(hex_to_rgb("#zzzzzz"), std::invalid_argument);
}

TEST(RgbaToTuple, EveryThemeValueThatIsAColourConverts) {
    // A value that silently became white would paint a widget white.
    for (const ThemeEntry& entry : THEMES())
        for (const auto& [role, value] : entry.theme.colors) {
            // The one role that holds a plain number and not a colour. It would parse to white and
            // fail the comparison below.
            if (role == "glass_blur") continue;
            const Rgba c = rgba_to_tuple(value);
            const bool white = c == WHITE;
            // White is legitimate only when the theme spells it in one of these two ways. A theme
            // that wrote opaque white as rgba(255, 255, 255, 1) would fail here, so new themes
            // should keep to the hex form.
            const bool really_white = value == "#ffffff" || value == "#FFFFFF";
            EXPECT_EQ(white, really_white) << entry.id << " " << role << " = " << value;
        }
}

// --- style-sheet builders --------------------------------------------------

struct BuilderCase {
    const char* name;
    // Id passed to ThemeManager before build is called. The function must not be called earlier,
    // or it would return the sheet of whatever theme was current then.
    const char* theme;
    std::function<QString()> build;
    std::vector<const char*> present;
    // Text that must not occur, mostly colours of another palette. Rows without such a ban leave
    // it out and get an empty list.
    std::vector<const char*> absent = {};
};
TELLWISE_PRINT_ROW_BY_NAME(BuilderCase)

class StyleBuilders : public ::testing::TestWithParam<BuilderCase> {
protected:
    // The current theme is static state shared by the whole test process. Resetting before and
    // after means a test neither inherits a theme nor leaves one behind, even when an assertion
    // ends it early.
    void SetUp() override { ThemeManager::reset_for_tests(); }
    void TearDown() override { ThemeManager::reset_for_tests(); }
};

TEST_P(StyleBuilders, GiveThePaletteOfTheCurrentTheme) {
    ThemeManager::set_theme(GetParam().theme);
    // Stops the test if the id was not taken over. Otherwise the sheet of another theme would be
    // searched and the failures would point at the builder.
    ASSERT_EQ(ThemeManager::get_theme_id(), GetParam().theme);
    const std::string sheet = GetParam().build().toStdString();
    // The whole sheet is added to the message because a missing substring alone does not show
    // which value the builder wrote in its place.
    for (const char* text : GetParam().present)
        EXPECT_NE(sheet.find(text), std::string::npos) << "missing '" << text << "' in:\n" << sheet;
    for (const char* text : GetParam().absent)
        EXPECT_EQ(sheet.find(text), std::string::npos) << "unexpected '" << text << "' in:\n" << sheet;
}

// The label builder takes a variant, while the tables hold functions without arguments. A default
// argument is lost when a function is stored in std::function, so even the default variant needs a
// wrapper. Named functions let both tables share them.
QString label_default() {
    return get_label_style();
}
QString label_title() {
    return get_label_style("title");
}
QString label_subtitle() {
    return get_label_style("subtitle");
}
QString label_dim() {
    return get_label_style("dim");
}
// No such variant exists, so this must come out like the default label: #94a3b8 at 13px in the
// dark theme.
QString label_other() {
    return get_label_style("headline");
}

// Built on the first call and kept for the life of the process. Living inside a function, the
// table does not depend on the order in which static objects are set up, which matters because the
// suite is registered during static initialization.
const std::vector<BuilderCase>& builder_cases() {
    // Not every builder has three palettes. The check box and the global scroll bars have a dark
    // and a light one, so arctic_frost gets the light values there; the check box still takes its
    // blue accent #3b82f6 from the theme, while the scroll bar must stay violet. The application
    // sheet does have its own frost scroll bar and therefore forbids 139, 92, 246. The dark card
    // forbids an opening brace: that sheet is bare declarations without a selector.
    static const std::vector<BuilderCase> cases{
        // Transcript area.
        {"transcript_dark",
         "default_dark",
         get_transcript_style,
         {"background-color: rgba(0, 0, 0, 0.3);", "border: 1px solid rgba(255, 255, 255, 0.08);",
          "background-color: rgba(0, 0, 0, 0.4);", "border-color: rgba(167, 139, 250, 0.4);",
          "background: rgba(167, 139, 250, 0.4);", "background: rgba(167, 139, 250, 0.7);", "background: #A78BFA;",
          "color: #ffffff;", "selection-background-color: rgba(167, 139, 250, 0.3);", "border-radius: 8px;",
          "padding: 16px 12px 16px 16px;", "width: 6px;", "margin: 8px 4px 8px 0px;", "min-height: 40px;"}},
        {"transcript_frost",
         "arctic_frost",
         get_transcript_style,
         {"background-color: #e8ecf0;", "border: 1px solid #cad0d9;", "background-color: #dce0e4;",
          "border-color: rgba(59, 130, 246, 0.5);", "background: rgba(59, 130, 246, 0.3);",
          "background: rgba(59, 130, 246, 0.5);", "background: #3b82f6;", "color: #334155;",
          "selection-background-color: rgba(167, 139, 250, 0.3);"}},
        {"transcript_light",
         "default_light",
         get_transcript_style,
         {"background-color: rgba(255, 255, 255, 0.5);", "border: 1px solid rgba(0, 0, 0, 0.05);",
          "background-color: rgba(255, 255, 255, 0.7);", "border-color: rgba(139, 92, 246, 0.3);",
          "background: rgba(139, 92, 246, 0.3);", "background: rgba(139, 92, 246, 0.5);", "background: #8B5CF6;",
          "color: #0f0f1a;"}},
        // Quiet button.
        {"secondary_dark",
         "default_dark",
         get_button_secondary_style,
         {"background-color: rgba(255, 255, 255, 0.06);", "border: 1px solid rgba(255, 255, 255, 0.1);",
          "background-color: rgba(255, 255, 255, 0.12);", "border-color: rgba(255, 255, 255, 0.2);",
          "background-color: rgba(255, 255, 255, 0.08);", "color: #94a3b8;", "color: #ffffff;", "font-weight: 500;",
          "font-size: 12px;", "padding: 8px 16px;", "font-family: \"Segoe UI\";"}},
        {"secondary_frost",
         "arctic_frost",
         get_button_secondary_style,
         {"background-color: #e8ecf0;", "border: 1px solid #ffffff;", "background-color: #dce0e4;",
          "border-color: #cad0d9;", "background-color: #d0d5da;", "color: #64748b;", "color: #334155;"}},
        {"secondary_light",
         "default_light",
         get_button_secondary_style,
         {"background-color: rgba(0, 0, 0, 0.04);", "border: 1px solid rgba(0, 0, 0, 0.08);",
          "background-color: rgba(0, 0, 0, 0.08);", "border-color: rgba(0, 0, 0, 0.15);",
          "background-color: rgba(0, 0, 0, 0.06);", "color: #374151;", "color: #0f0f1a;"}},
        // Filled button.
        {"primary_dark",
         "default_dark",
         get_button_primary_style,
         {"background-color: #ffffff;", "background-color: rgba(255, 255, 255, 0.9);",
          "background-color: rgba(255, 255, 255, 0.8);", "background-color: rgba(255, 255, 255, 0.5);",
          "color: #000000;", "color: rgba(0, 0, 0, 0.5);", "border: none;", "font-weight: 600;"}},
        {"primary_frost",
         "arctic_frost",
         get_button_primary_style,
         {"background-color: #3b82f6;", "background-color: #2563eb;", "background-color: #1d4ed8;",
          "background-color: rgba(59, 130, 246, 0.5);", "color: #ffffff;", "color: rgba(255, 255, 255, 0.6);"}},
        {"primary_light",
         "default_light",
         get_button_primary_style,
         {"background-color: #FFB800;", "background-color: #ffc933;", "background-color: #e6a600;",
          "background-color: rgba(255, 184, 0, 0.5);", "color: #000000;", "color: rgba(0, 0, 0, 0.5);"}},
        // Model pill.
        {"dropdown_dark",
         "default_dark",
         get_model_dropdown_style,
         {"background-color: rgba(255, 255, 255, 0.1);", "background-color: rgba(255, 255, 255, 0.15);",
          "border: 1px solid rgba(255, 255, 255, 0.2);", "border-color: rgba(255, 255, 255, 0.3);",
          "background-color: rgba(20, 20, 35, 0.95);", "border-top: 5px solid rgba(255, 255, 255, 0.6);",
          "border-radius: 16px;", "min-width: 200px;", "border-color: rgba(255, 184, 0, 0.5);",
          "selection-background-color: rgba(255, 184, 0, 0.2);", "min-height: 28px;", "margin: 2px 4px;",
          "image: none;", "border-left: 4px solid transparent;"}},
        {"dropdown_frost",
         "arctic_frost",
         get_model_dropdown_style,
         {"background-color: #e8ecf0;", "background-color: #dce0e4;", "border: 1px solid #ffffff;",
          "border-color: #cad0d9;", "background-color: #f8fafc;", "background-color: rgba(59, 130, 246, 0.1);",
          "border-top: 5px solid #64748b;"}},
        {"dropdown_light",
         "default_light",
         get_model_dropdown_style,
         {"background-color: rgba(255, 255, 255, 0.7);", "background-color: rgba(255, 255, 255, 0.85);",
          "border: 1px solid rgba(0, 0, 0, 0.1);", "border-color: rgba(0, 0, 0, 0.2);",
          "background-color: rgba(255, 255, 255, 0.95);", "background-color: rgba(0, 0, 0, 0.05);",
          "border-top: 5px solid rgba(0, 0, 0, 0.5);"}},
        // Cards by style type.
        {"card_dark_glass",
         "default_dark",
         get_glass_card_style,
         {"background-color: rgba(255, 255, 255, 0.03);", "border: 1px solid rgba(255, 255, 255, 0.08);",
          "border-radius: 24px;"},
         {"{"}},
        {"card_light_glass",
         "default_light",
         get_glass_card_style,
         {"background-color: rgba(255, 255, 255, 0.65);", "border: 1px solid rgba(255, 255, 255, 0.8);"}},
        {"card_frost_neumorphic",
         "arctic_frost",
         get_glass_card_style,
         {"background-color: #e2e8f0;", "border: none;", "border-radius: 24px;"}},
        // Labels.
        {"label_title",
         "default_dark",
         label_title,
         {"color: #ffffff;", "font-size: 20px;", "font-weight: bold;", "font-family: \"Segoe UI\";"}},
        {"label_subtitle",
         "arctic_frost",
         label_subtitle,
         {"color: #3b82f6;", "font-size: 10px;", "font-weight: bold;", "letter-spacing: 2px;"}},
        {"label_dim", "default_light", label_dim, {"color: #4b5563;", "font-size: 11px;"}, {"bold"}},
        {"label_default", "default_dark", label_default, {"color: #94a3b8;", "font-size: 13px;"}, {"bold"}},
        {"label_unknown_variant", "default_dark", label_other, {"color: #94a3b8;", "font-size: 13px;"}},
        // Window.
        {"window_dark",
         "default_dark",
         get_window_style,
         {"QMainWindow", "QWidget#centralWidget", "background-color: #000000;", "border-radius: 28px;"}},
        {"window_frost", "arctic_frost", get_window_style, {"background-color: #eef2f6;"}},
        // Check box: dark, or light for both other themes.
        {"checkbox_dark",
         "default_dark",
         get_checkbox_style,
         {"background-color: rgba(255, 255, 255, 0.1);", "border: 1px solid rgba(255, 255, 255, 0.2);",
          "color: #94a3b8;", "width: 18px;", "height: 18px;", "border-radius: 4px;", "spacing: 8px;",
          "background-color: #FFB800;", "border-color: #FFB800;"}},
        {"checkbox_frost_is_light",
         "arctic_frost",
         get_checkbox_style,
         {"background-color: rgba(255, 255, 255, 0.7);", "border: 1px solid rgba(0, 0, 0, 0.15);", "color: #64748b;",
          "background-color: #3b82f6;", "border-color: #3b82f6;"},
         {"rgba(255, 255, 255, 0.1)"}},
        {"checkbox_light",
         "default_light",
         get_checkbox_style,
         {"background-color: rgba(255, 255, 255, 0.7);", "border: 1px solid rgba(0, 0, 0, 0.15);"}},
        // Global scroll bars: dark, or light for both other themes.
        {"global_scrollbar_dark",
         "default_dark",
         get_global_scrollbar_style,
         {"background: rgba(167, 139, 250, 0.4);", "background: rgba(167, 139, 250, 0.7);", "background: #A78BFA;",
          "width: 6px;", "height: 6px;", "margin: 4px 2px 4px 2px;", "margin: 2px 4px 2px 4px;", "min-height: 30px;",
          "min-width: 30px;"}},
        {"global_scrollbar_frost_is_light",
         "arctic_frost",
         get_global_scrollbar_style,
         {"background: rgba(139, 92, 246, 0.3);", "background: rgba(139, 92, 246, 0.5);", "background: #8B5CF6;"},
         {"59, 130, 246", "#3b82f6"}},
        {"global_scrollbar_light",
         "default_light",
         get_global_scrollbar_style,
         {"background: rgba(139, 92, 246, 0.3);"}},
        // Whole application: scroll bars, tool tips and menus in three palettes.
        {"app_dark",
         "default_dark",
         get_app_stylesheet,
         {"background: rgba(167, 139, 250, 0.4);", "QToolTip", "background-color: #1A1A1A;",
          "border: 1px solid rgba(255, 255, 255, 0.1);", "background-color: rgba(167, 139, 250, 0.2);",
          "padding: 6px 10px;", "border-radius: 10px;", "padding: 8px 24px 8px 12px;", "color: #ffffff;"}},
        {"app_frost",
         "arctic_frost",
         get_app_stylesheet,
         {"background: rgba(59, 130, 246, 0.3);", "background: #3b82f6;", "background-color: #f8fafc;",
          "border: 1px solid #cad0d9;", "background-color: rgba(59, 130, 246, 0.15);", "color: #334155;"},
         {"139, 92, 246"}},
        {"app_light",
         "default_light",
         get_app_stylesheet,
         {"background: rgba(139, 92, 246, 0.3);", "background-color: #FFFFFF;", "border: 1px solid rgba(0, 0, 0, 0.1);",
          "background-color: rgba(139, 92, 246, 0.15);", "color: #0f0f1a;"}},
    };
    return cases;
}

// ValuesIn takes its own copy of the rows. The names become part of the test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PerTheme, StyleBuilders, ::testing::ValuesIn(builder_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Qt says "Could not parse stylesheet" (and drops the whole sheet) for a
// syntax error; every builder under every theme must parse.
QStringList* g_parse_warnings = nullptr;
// Qt takes a plain function pointer here, which cannot capture a list, so the target is passed
// through the global pointer. While this handler is installed other Qt messages are dropped, and
// with a null pointer the stylesheet ones are dropped as well. The search ignores case, so a
// change in capitals does not hide a warning.
void collect_parse_warnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_parse_warnings && message.contains("stylesheet", Qt::CaseInsensitive)) g_parse_warnings->append(message);
}

// Goes through each pairing of theme and builder and lets Qt parse the result. Failures are
// recorded without leaving the loop, so one run lists all broken sheets and the clean-up at the
// end is still reached.
TEST(StyleSheetsParse, EveryBuilderUnderEveryTheme) {
    // Names are given by hand because a std::function cannot tell which builder it holds, and the
    // failure message needs one.
    const std::vector<std::pair<const char*, std::function<QString()>>> builders{
        {"transcript", get_transcript_style},
        {"secondary", get_button_secondary_style},
        {"primary", get_button_primary_style},
        {"dropdown", get_model_dropdown_style},
        {"card", get_glass_card_style},
        {"label_title", label_title},
        {"label_subtitle", label_subtitle},
        {"label_dim", label_dim},
        {"label_default", label_default},
        {"window", get_window_style},
        {"checkbox", get_checkbox_style},
        {"scrollbars", get_global_scrollbar_style},
        {"app", get_app_stylesheet},
        // The frost skin's sheets do not follow the theme; checked here once per theme all the same.
        {"frost_button_primary", [] { return frost::get_frost_button_style("primary"); }},
        {"frost_button_danger", [] { return frost::get_frost_button_style("danger"); }},
        {"frost_button_default", [] { return frost::get_frost_button_style(); }},
        {"frost_input", frost::get_frost_input_style},
        {"frost_scrollbar", frost::get_frost_scrollbar_style},
    };
    QStringList warnings;
    // Set before the handler is installed, so that no message arrives while there is nowhere to
    // put it.
    g_parse_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collect_parse_warnings);
    for (const ThemeEntry& theme : THEMES()) {
        // Has to come before the inner loop, since the builders pick their colours at the moment
        // they are called.
        ThemeManager::set_theme(theme.id);
        for (const auto& [name, build] : builders) {
            // A new widget for each sheet starts without an earlier style, so a warning can only
            // come from the sheet set on it.
            QWidget widget;
            widget.setStyleSheet(build());
            widget.ensurePolished();  // parses the sheet
            for (const QString& w : warnings) ADD_FAILURE() << theme.id << " " << name << ": " << w.toStdString();
            // Emptied after each builder; otherwise an old warning would be reported again under
            // the names of the builders that follow.
            warnings.clear();
        }
    }
    // The old handler goes back in before the pointer is cleared and the local list dies. A
    // handler left installed with the old pointer would write into a destroyed list on the next
    // warning.
    qInstallMessageHandler(previous);
    g_parse_warnings = nullptr;
    ThemeManager::reset_for_tests();
}

// A control for the test above, which passes when it hears nothing. The sheet lacks its closing
// brace, so Qt must complain; if the list stays empty, either the message wording or the way it is
// collected no longer works, and silence above would prove nothing.
TEST(StyleSheetsParse, TheCheckCatchesABrokenSheet) {
    QStringList warnings;
    g_parse_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collect_parse_warnings);
    QWidget widget;
    widget.setStyleSheet("QPushButton { color: red; ");
    widget.ensurePolished();
    // Restored before the expectation, so the test's own handler is gone whatever the result.
    qInstallMessageHandler(previous);
    g_parse_warnings = nullptr;
    EXPECT_FALSE(warnings.isEmpty());
}

// Qt must accept the sheets: a syntax error makes it ignore a whole sheet and
// the widget falls back to the platform look without a word. Painting one
// with a known background shows whether the rules took.
TEST(StyleSheetsApply, QtPaintsTheBuiltBackgrounds) {
    // There is no fixture here, so the test resets the theme itself at both ends. The checks in
    // between are EXPECT and not ASSERT, which lets the last reset run after a failure.
    ThemeManager::reset_for_tests();
    ThemeManager::set_theme("arctic_frost");
    QPushButton button("Go");
    // Built after the theme was set, so the sheet carries the frost blue #3b82f6. The default dark
    // theme would give a white button.
    button.setStyleSheet(get_button_primary_style());
    button.resize(120, 40);
    // Rendering into an image needs no visible window; grab also applies the style sheet before it
    // paints.
    const QImage image = button.grab().toImage();
    EXPECT_EQ(image.pixelColor(60, 20).name(), "#3b82f6");

    QTextEdit edit;
    edit.setStyleSheet(get_transcript_style());
    edit.resize(200, 120);
    const QImage text_image = edit.grab().toImage();
    // The editor is empty, so its centre shows the plain background. #e8ecf0 is the same value the
    // transcript_frost row looks for as text, here proven to reach the screen pixels.
    EXPECT_EQ(text_image.pixelColor(100, 60).name(), "#e8ecf0");
    ThemeManager::reset_for_tests();
}

}  // namespace
