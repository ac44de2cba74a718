/*
 * Builds the frost skin's style sheets and shadow values from the constants in the header, and
 * finds the font family its widgets name. Colours come from C or from FrostColors, and the two
 * differ under the same name for some entries, so the qualifier on each constant matters. The
 * sheet builders keep no state and return a finished string. Only the font functions look outside,
 * at the user's preset and Qt's font database.
 */
#include "ui/theme/frost_theme.h"

#include <QFontDatabase>

#include "config/font_presets.h"
#include "config/user_profile.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"

namespace tellwise::frost {
namespace {

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QColor QtShadowParams::color() const {
    return theme_qcolor(color_text);
}

// The returned color_text is a view of a static constant, so the result can be copied and kept
// without owning any text.
QtShadowParams NeumorphicShadows::get_qt_shadow_params(std::string_view shadow_type) {
    if (shadow_type == "large") return {30, 10, FrostColors::SHADOW_DARK};
    if (shadow_type == "small") return {8, 3, FrostColors::SHADOW_DARK};
    return {15, 5, FrostColors::SHADOW_DARK};
}

// An unknown variant gets the plain look. Only "primary" fills in pressed; it stays empty
// otherwise, which decides whether the last rule is added.
QString get_frost_button_style(std::string_view variant) {
    QString background, text, hover, pressed;
    if (variant == "primary") {
        background = qstr(FrostColors::ACCENT);
        text = QStringLiteral("#ffffff");
        hover = qstr(FrostColors::ACCENT_HOVER);
        pressed = QStringLiteral("#1d4ed8");
    } else if (variant == "danger") {
        background = qstr(C::DANGER);
        text = QStringLiteral("#ffffff");
        hover = QStringLiteral("#dc2626");
    } else {
        background = qstr(C::BG);
        text = qstr(C::TEXT_PRIMARY);
        hover = qstr(C::BG_DARK);
    }
    // Each arg call fills the lowest numbers still open: the pair takes %1 and %2, then 12, 14 and
    // 500 go to %3, %4 and %5, and the hover colour to %6. Moving a call moves its value to
    // another property.
    QString sheet = QStringLiteral(
                        "QPushButton {\n"
                        "    background-color: %1;\n"
                        "    color: %2;\n"
                        "    border: none;\n"
                        "    border-radius: %3px;\n"
                        "    padding: 12px 24px;\n"
                        "    font-size: %4px;\n"
                        "    font-weight: %5;\n"
                        "}\n"
                        "QPushButton:hover { background-color: %6; }\n")
                        .arg(background, text)
                        .arg(FrostDimensions::RADIUS_SMALL)
                        .arg(FrostFonts::SIZE_BASE)
                        .arg(FrostFonts::MEDIUM)
                        .arg(hover);
    // The pressed rule has to follow the hover rule: a button held down under the mouse matches
    // both, and the later one wins.
    if (!pressed.isEmpty()) sheet += QStringLiteral("QPushButton:pressed { background-color: %1; }\n").arg(pressed);
    return sheet;
}

// The unfocused border is transparent but still one pixel wide, so gaining focus recolours it
// without shifting the text.
QString get_frost_input_style() {
    return QStringLiteral(
               "QLineEdit, QTextEdit {\n"
               "    background-color: %1;\n"
               "    color: %2;\n"
               "    border: 1px solid transparent;\n"
               "    border-radius: %3px;\n"
               "    padding: 12px 16px;\n"
               "    font-size: %4px;\n"
               "    selection-background-color: %5;\n"
               "}\n"
               "QLineEdit:focus, QTextEdit:focus {\n"
               "    border: 1px solid %6;\n"
               "    background-color: %7;\n"
               "}\n")
        .arg(qstr(C::BG_DARK), qstr(C::TEXT_PRIMARY))
        .arg(FrostDimensions::RADIUS_SMALL)
        .arg(FrostFonts::SIZE_BASE)
        .arg(qstr(C::ACCENT_LIGHT), qstr(C::ACCENT), qstr(C::SURFACE));
}

QString get_frost_scrollbar_style() {
    return QStringLiteral(
               "QScrollBar:vertical {\n"
               "    background: transparent;\n"
               "    width: 8px;\n"
               "    margin: 4px 2px;\n"
               "}\n"
               "QScrollBar::handle:vertical {\n"
               "    background: %1;\n"
               "    border-radius: 4px;\n"
               "    min-height: 30px;\n"
               "}\n"
               "QScrollBar::handle:vertical:hover { background: %2; }\n"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n")
        .arg(qstr(C::TEXT_DIM), qstr(FrostColors::TEXT_SECONDARY));
}

QString font_family_for_preset(const FontPreset& preset) {
    const QString family = qstr(preset.font_family);
    // Same choice as font_for in the font manager, but giving a name for a style sheet instead of
    // a QFont. The fallback is returned without asking Qt whether it exists.
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) return family;
    if (!preset.fallback_family.empty()) return qstr(preset.fallback_family);
    return QStringLiteral("Segoe UI");
}

QString get_user_font_family() {
    get_font_manager();  // the shipped families count as installed once registered
    return font_family_for_preset(get_preset(get_font_preset_id()));
}

// The quotes are added here, so pass a bare name: Inter becomes "Inter", "Segoe UI", sans-serif.
QString frost_font_family_list(const QString& family) {
    return QStringLiteral("\"%1\", \"Segoe UI\", sans-serif").arg(family);
}

}  // namespace tellwise::frost
