/*
 * Pins the fixed values of the frost look and checks that its style sheets contain the expected
 * rules and that Qt paints them. Tables of cases cover the constants, the shadow parameters and
 * the sheet builders, which are compared as text; a separate test renders two widgets and reads
 * pixels back. The last part covers the user's font family: a preset saved in an isolated profile
 * is resolved to an installed family, to the preset's fallback, or to Segoe UI.
 */
#include "ui/theme/frost_theme.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <vector>

#include "config/font_presets.h"
#include "config/user_profile.h"
#include "support/test_support.h"
#include "ui/theme/font_manager.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::frost;
using namespace tellwise::test;

namespace {

// Both sides are strings so that colours, numbers and joined groups of numbers fit one table. A
// group such as "400x640 r40" is built from three constants, so a failure prints all three
// together.
struct ConstantCase {
    const char* name;
    std::string actual;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(ConstantCase)

std::string n(int v) {
    return std::to_string(v);
}
// Makes an owned string from the view, which the joined rows need because they glue the parts
// together with the string + operator.
std::string s(std::string_view v) {
    return std::string(v);
}

class FrostConstants : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(FrostConstants, HoldTheirValues) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// The expected values are written out and not taken from other constants, so any change to the
// look has to be repeated here. Some rows read through the FROST_THEME object and others through
// the type name, which keeps both ways of access compiling. The mic row also fits together: an orb
// of 120 around an inner circle of 100 leaves an inset of 10 on each side.
INSTANTIATE_TEST_SUITE_P(
    Groups, FrostConstants,
    ::testing::Values(
        // The palette every frost widget paints with.
        ConstantCase{"C_BG", s(C::BG), "#eef2f6"}, ConstantCase{"C_TEXT_SECONDARY", s(C::TEXT_SECONDARY), "#64748b"},
        ConstantCase{"C_ACCENT_LIGHT", s(C::ACCENT_LIGHT), "rgba(59, 130, 246, 0.15)"},
        ConstantCase{"C_DANGER", s(C::DANGER), "#ef4444"}, ConstantCase{"C_SIDEBAR_BG", s(C::SIDEBAR_BG), "#e8ecf0"},
        // FrostColors differs from C on purpose in a few names.
        ConstantCase{"colors_TEXT_SECONDARY", s(FROST_THEME.colors.TEXT_SECONDARY), "#475569"},
        ConstantCase{"colors_DANGER", s(FrostColors::DANGER), "#f87171"},
        ConstantCase{"colors_BG_INNER", s(FrostColors::BG_INNER), "#f1f5f9"},
        ConstantCase{"colors_BORDER", s(FrostColors::BORDER), "rgba(148, 163, 184, 0.2)"},
        ConstantCase{"colors_FROSTED_BORDER", s(FrostColors::FROSTED_BORDER), "rgba(255, 255, 255, 0.8)"},
        ConstantCase{"colors_SHADOW_INNER_DARK", s(FrostColors::SHADOW_INNER_DARK), "#cbd5e1"},
        ConstantCase{"dimensions_WINDOW",
                     n(FROST_THEME.dimensions.WINDOW_WIDTH) + "x" + n(FrostDimensions::WINDOW_HEIGHT) + " r" +
                         n(FrostDimensions::WINDOW_RADIUS),
                     "400x640 r40"},
        ConstantCase{"dimensions_MIC",
                     n(FrostDimensions::MIC_ORB_SIZE) + "/" + n(FrostDimensions::MIC_INNER_SIZE) + "/" +
                         n(FrostDimensions::MIC_INNER_INSET),
                     "120/100/10"},
        ConstantCase{"dimensions_BADGE_RADIUS", n(FrostDimensions::BADGE_RADIUS), "9999"},
        ConstantCase{"dimensions_SIDEBAR_WIDTH", n(FrostDimensions::SIDEBAR_WIDTH), "220"},
        ConstantCase{"dimensions_timings",
                     n(FrostDimensions::SIDEBAR_DURATION) + "/" + n(FrostDimensions::PULSE_DURATION) + "/" +
                         n(FrostDimensions::HOVER_DURATION) + "/" + n(FrostDimensions::TOAST_DURATION),
                     "500/1500/200/2000"},
        ConstantCase{"fonts_families",
                     s(FROST_THEME.fonts.PRIMARY) + "/" + s(FrostFonts::FALLBACK) + "/" + s(FrostFonts::MONO),
                     "Outfit/Segoe UI/Consolas"},
        ConstantCase{"fonts_weights",
                     n(FrostFonts::LIGHT) + "/" + n(FrostFonts::NORMAL) + "/" + n(FrostFonts::SEMIBOLD) + "/" +
                         n(FrostFonts::BOLD),
                     "300/400/600/700"},
        ConstantCase{"fonts_sizes",
                     n(FrostFonts::SIZE_XS) + "/" + n(FrostFonts::SIZE_BASE) + "/" + n(FrostFonts::SIZE_3XL),
                     "10/14/30"},
        ConstantCase{"fonts_roles",
                     n(FrostFonts::TIMER_SIZE) + "/" + n(FrostFonts::TIMER_WEIGHT) + "/" +
                         n(FrostFonts::TRANSCRIPT_WEIGHT) + "/" + n(FrostFonts::BRAND_SPACING),
                     "18/600/300/2"},
        ConstantCase{"shadows_LARGE", s(FROST_THEME.shadows.LARGE), "20px 20px 60px #cad0d9, -20px -20px 60px #ffffff"},
        ConstantCase{"shadows_INSET", s(NeumorphicShadows::INSET),
                     "inset 5px 5px 10px #cad0d9, inset -5px -5px 10px #ffffff"},
        ConstantCase{"shadows_MIC_INNER", s(NeumorphicShadows::MIC_INNER),
                     "inset 5px 5px 10px #cbd5e1, inset -5px -5px 10px #ffffff"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShadowCase {
    const char* name;
    // Held as a function so that the lookup runs inside the test, where a failure belongs to its
    // row, and not while the table is being built.
    std::function<QtShadowParams()> get;
    int blur;
    int offset;
};
TELLWISE_PRINT_ROW_BY_NAME(ShadowCase)

class QtShadow : public ::testing::TestWithParam<ShadowCase> {};

// The colour is the same for each size: 202, 208, 217 is #cad0d9, the dark side of the LARGE
// shadow text. Only blur and offset vary with the name.
TEST_P(QtShadow, StandsInForTheSoftShadow) {
    const QtShadowParams p = GetParam().get();
    EXPECT_EQ(p.blur_radius, GetParam().blur);
    EXPECT_EQ(p.offset, GetParam().offset);
    EXPECT_EQ(p.color(), QColor(202, 208, 217));
}

// An unknown name and a call without a name must both give the medium values, 15 and 5, so a
// mistyped size still yields a usable shadow.
INSTANTIATE_TEST_SUITE_P(
    Types, QtShadow,
    ::testing::Values(ShadowCase{"large", [] { return NeumorphicShadows::get_qt_shadow_params("large"); }, 30, 10},
                      ShadowCase{"medium", [] { return NeumorphicShadows::get_qt_shadow_params("medium"); }, 15, 5},
                      ShadowCase{"small", [] { return NeumorphicShadows::get_qt_shadow_params("small"); }, 8, 3},
                      ShadowCase{"unknown", [] { return NeumorphicShadows::get_qt_shadow_params("huge"); }, 15, 5},
                      ShadowCase{"default", [] { return NeumorphicShadows::get_qt_shadow_params(); }, 15, 5}),
    [](const auto& info) { return std::string(info.param.name); });

struct SheetCase {
    const char* name;
    std::function<QString()> build;
    std::vector<const char*> present;
    // The empty default lets rows that forbid nothing leave this list out.
    std::vector<const char*> absent = {};
};
TELLWISE_PRINT_ROW_BY_NAME(SheetCase)

class FrostSheets : public ::testing::TestWithParam<SheetCase> {};

// Looks for plain substrings, so spacing and punctuation in a row must match the builder's output
// exactly. A bare declaration may match in any rule of the sheet; where the state matters, as with
// hover, the row includes the selector as well.
TEST_P(FrostSheets, HoldTheirRules) {
    const std::string sheet = GetParam().build().toStdString();
    for (const char* text : GetParam().present)
        EXPECT_NE(sheet.find(text), std::string::npos) << "missing '" << text << "' in:\n" << sheet;
    for (const char* text : GetParam().absent)
        EXPECT_EQ(sheet.find(text), std::string::npos) << "unexpected '" << text << "' in:\n" << sheet;
}

// The danger row forbids #f87171, the value of FrostColors::DANGER, because the button has to use
// #ef4444. The unknown variant "ghost" must give the default button's colours. The scroll bar
// sheet must style the vertical bar only, hence the ban on the word horizontal.
INSTANTIATE_TEST_SUITE_P(
    Builders, FrostSheets,
    ::testing::Values(
        SheetCase{"button_primary",
                  [] { return get_frost_button_style("primary"); },
                  {"background-color: #3b82f6;", "color: #ffffff;", "QPushButton:hover { background-color: #2563eb; }",
                   "QPushButton:pressed { background-color: #1d4ed8; }", "border: none;", "border-radius: 12px;",
                   "padding: 12px 24px;", "font-size: 14px;", "font-weight: 500;"}},
        SheetCase{"button_danger",
                  [] { return get_frost_button_style("danger"); },
                  {"background-color: #ef4444;", "color: #ffffff;", "QPushButton:hover { background-color: #dc2626; }"},
                  {"#f87171"}},
        SheetCase{"button_default",
                  [] { return get_frost_button_style(); },
                  {"background-color: #eef2f6;", "color: #334155;", "QPushButton:hover { background-color: #e2e8f0; }",
                   "border-radius: 12px;"}},
        SheetCase{"button_unknown_variant",
                  [] { return get_frost_button_style("ghost"); },
                  {"background-color: #eef2f6;", "color: #334155;"}},
        SheetCase{"input",
                  get_frost_input_style,
                  {"QLineEdit, QTextEdit {", "background-color: #e2e8f0;", "color: #334155;",
                   "border: 1px solid transparent;", "border-radius: 12px;", "padding: 12px 16px;", "font-size: 14px;",
                   "selection-background-color: rgba(59, 130, 246, 0.15);", "QLineEdit:focus, QTextEdit:focus {",
                   "border: 1px solid #3b82f6;", "background-color: #ffffff;"}},
        SheetCase{"scrollbar",
                  get_frost_scrollbar_style,
                  {"QScrollBar:vertical {", "background: transparent;", "width: 8px;", "margin: 4px 2px;",
                   "background: #94a3b8;", "border-radius: 4px;", "min-height: 30px;",
                   "QScrollBar::handle:vertical:hover { background: #475569; }", "height: 0px;"},
                  {"horizontal"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample points avoid text and corners. The line edit is empty, so its centre shows bare
// background. On the button, x = 10 lies left of the centred caption, and y = 24 is half the
// height, clear of the 12 px rounded corners.
TEST(FrostSheetsApply, QtPaintsTheInputAndButtonBackgrounds) {
    QLineEdit edit;
    edit.setStyleSheet(get_frost_input_style());
    edit.resize(200, 48);
    EXPECT_EQ(edit.grab().toImage().pixelColor(100, 24).name(), "#e2e8f0");
    QPushButton button("Stop");
    button.setStyleSheet(get_frost_button_style("danger"));
    button.resize(120, 48);
    EXPECT_EQ(button.grab().toImage().pixelColor(10, 24).name(), "#ef4444");
}

// --- the user's font family ------------------------------------------------

class UserFontFamily : public ::testing::Test {
protected:
    // Starts from the default profile, so the preset is the only setting that differs. It has to
    // run before the family is asked for, since the choice reaches the code under test through the
    // saved profile.
    void use_preset(const char* id) {
        Profile profile = default_profile();
        profile["appearance"]["font_preset"] = id;
        save_profile(profile);
    }
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
};

TEST_F(UserFontFamily, AnInstalledFamilyIsUsed) {
    if (!fs::exists(get_fonts_path() / "JetBrainsMono-Regular.ttf"))
        GTEST_SKIP() << "the build shipped no JetBrains Mono in " << get_fonts_path()
                     << " (Debian package fonts-jetbrains-mono)";
    use_preset("code_tech");
    EXPECT_EQ(get_user_font_family(), "JetBrains Mono");  // shipped, registered on the way
    // Asked after the family lookup on purpose: that lookup is what registers the shipped file.
    EXPECT_TRUE(QFontDatabase::hasFamily("JetBrains Mono"));
}

// The skip is needed because an installed Georgia would be returned itself and the fallback never
// reached. The fallback is expected by name, without checking that it is installed.
TEST_F(UserFontFamily, AMissingFamilyGivesThePresetsFallbackFamily) {
    if (QFontDatabase::hasFamily("Georgia")) GTEST_SKIP() << "Georgia is installed on this machine";
    use_preset("classic");
    EXPECT_EQ(get_user_font_family(), "Times New Roman");
}

TEST_F(UserFontFamily, NoProfileMeansTheDefaultPreset) {
    const QString family = get_user_font_family();
    // Evaluated after the call above, which may register Inter on the way. Asking the font
    // database first could give an answer that no longer holds when the two are compared.
    EXPECT_EQ(family, QFontDatabase::hasFamily("Inter") ? "Inter" : "Segoe UI");
}

// Covers both ways to end without a family: a name that is not installed and an empty name, each
// with an empty fallback. The preset is a local copy, so the changes stay in this test.
TEST(FontFamilyForPreset, NeitherFamilyNorFallbackGivesSegoeUi) {
    FontPreset preset = get_preset("classic");
    preset.font_family = "No Such Family Anywhere";
    preset.fallback_family = "";
    EXPECT_EQ(font_family_for_preset(preset), "Segoe UI");
    preset.font_family = "";
    EXPECT_EQ(font_family_for_preset(preset), "Segoe UI");
}

// The names are quoted because a family may contain blanks, while the generic sans-serif must stay
// unquoted to count as a keyword.
TEST(FontFamilyForPreset, TheListNamesTheFamilyFirst) {
    EXPECT_EQ(frost_font_family_list("Inter"), "\"Inter\", \"Segoe UI\", sans-serif");
}

}  // namespace
