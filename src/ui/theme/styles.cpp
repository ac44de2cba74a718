/*
 * Parses colour text into numbers and builds the Qt style sheets that follow the current theme.
 * Each builder asks ThemeManager for a palette, or for the style type, and fills a numbered
 * template with literals chosen by pick and with theme colours fetched by role. Nothing is cached,
 * so a returned sheet holds the colours of the moment it was built and has to be requested and set
 * again after a theme change. The two public parsers treat bad input differently: rgba_to_tuple
 * falls back to a default Rgba, hex_to_rgb throws.
 */
#include "ui/theme/styles.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/theme/palette.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// The result is a view into the caller's text, empty when that is all blanks. The casts are needed
// because std::isspace is undefined for negative values, which a plain char above 127 can have.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six hexadecimal digits as three bytes; false for anything else.
bool parse_hex6(std::string_view digits, std::array<int, 3>& out) {
    // The length is checked first because the loop reads digits 0 to 5 without further tests. On a
    // bad digit the earlier bytes have already been written, so callers must not use out after
    // false. For "F59E0B" the first pair gives 15 * 16 + 5 = 245.
    if (digits.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(digits[2 * i]);
        const int lo = hex_digit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = hi * 16 + lo;
    }
    return true;
}

// Reads a whole number from 0 to 255, with blanks allowed around it. The value may already be in
// out when the range test fails, as with "256", so out counts only after true.
bool parse_byte(std::string_view text, int& out) {
    text = trim(text);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Requiring end to reach the last character refuses trailing text: "12px" parses as 12 but
    // stops two characters early. A minus sign does parse, so the lower bound is needed too.
    return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= 255;
}

// Works like parse_byte for an alpha from 0 to 1, both ends included. std::from_chars also accepts
// "nan" and "inf"; the range test turns both away, since a comparison with NaN is false.
bool parse_fraction(std::string_view text, double& out) {
    text = trim(text);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0.0 && out <= 1.0;
}

// The caller must have checked that the text starts with "rgba", because four characters are
// dropped unseen. Anything malformed after that gives nullopt, never a half-filled colour.
std::optional<Rgba> parse_rgba(std::string_view text) {
    text.remove_prefix(4);  // "rgba"
    text = trim(text);
    // The size test protects front and back on an empty view, and keeps a lone parenthesis from
    // making size - 2 wrap round to a huge length.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string_view> parts;
    // Splits at commas and keeps empty pieces, so a missing number is noticed. "255, 184, 0, 0.5"
    // gives "255", " 184", " 0" and " 0.5", whose blanks the number parsers trim. "1,2,,0.5" still
    // has four pieces but fails on the empty third, and a trailing comma makes a fifth piece.
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    Rgba c;
    double alpha = 0;
    if (parts.size() != 4 || !parse_byte(parts[0], c.r) || !parse_byte(parts[1], c.g) || !parse_byte(parts[2], c.b) ||
        !parse_fraction(parts[3], alpha))
        return std::nullopt;
    c.a = static_cast<int>(alpha * 255);  // cut towards zero: 0.6 gives 153
    return c;
}

// Selects one of the three literals given to pick. The light value also serves themes that are
// neither default_dark nor arctic_frost, so a new theme looks light here until it gets a case of
// its own.
enum class Palette { DARK, FROST, LIGHT };

// Dark when the current theme is default_dark, frost for arctic_frost,
// light otherwise.
Palette palette3() {
    if (ThemeManager::is_dark()) return Palette::DARK;
    if (ThemeManager::is_frost()) return Palette::FROST;
    return Palette::LIGHT;
}

// Dark, or light for every other theme.
Palette palette2() {
    return ThemeManager::is_dark() ? Palette::DARK : Palette::LIGHT;
}

// The arguments stand in the order dark, frost, light at each call; swapping two compiles and
// shows only as wrong colours. The texts are plain ASCII, which fromLatin1 carries over unchanged.
QString pick(Palette p, const char* dark, const char* frost, const char* light) {
    switch (p) {
        case Palette::DARK:
            return QString::fromLatin1(dark);
        case Palette::FROST:
            return QString::fromLatin1(frost);
        case Palette::LIGHT:
            return QString::fromLatin1(light);
    }
    // Reached only by a value outside the enumeration; it gives the function a result on that path
    // too.
    return QString::fromLatin1(dark);
}

// Looks the name up in the current theme's colours on each call. Names are plain strings, so the
// compiler does not catch a misspelt one.
QString role(std::string_view name) {
    return get_theme_colors().qs(name);
}

// The quotes belong to the value, so templates write font-family: %3 without adding their own.
const QString FONT_FAMILY = QStringLiteral("\"Segoe UI\"");

struct HandleColours {
    QString normal, hover, pressed;
};

// Shared by thin_scrollbars and get_transcript_style, so a change here recolours the handles in
// both. The tint grows stronger from normal through hover to the opaque pressed colour.
HandleColours handle_colours(Palette p) {
    return {pick(p, "rgba(167, 139, 250, 0.4)", "rgba(59, 130, 246, 0.3)", "rgba(139, 92, 246, 0.3)"),
            pick(p, "rgba(167, 139, 250, 0.7)", "rgba(59, 130, 246, 0.5)", "rgba(139, 92, 246, 0.5)"),
            pick(p, "#A78BFA", "#3b82f6", "#8B5CF6")};
}

// The same three colours serve the vertical and the horizontal bar: a single arg call replaces
// each occurrence of %1, %2 and %3. Zero-sized add-line and sub-line parts remove the arrow
// buttons. Keep hover before pressed, as a handle being dragged matches both and the later rule
// wins.
QString thin_scrollbars(Palette p) {
    const HandleColours h = handle_colours(p);
    return QStringLiteral(
               "QScrollBar:vertical {\n"
               "    background: transparent;\n"
               "    width: 6px;\n"
               "    margin: 4px 2px 4px 2px;\n"
               "    border-radius: 3px;\n"
               "}\n"
               "QScrollBar::handle:vertical {\n"
               "    background: %1;\n"
               "    border-radius: 3px;\n"
               "    min-height: 30px;\n"
               "}\n"
               "QScrollBar::handle:vertical:hover { background: %2; }\n"
               "QScrollBar::handle:vertical:pressed { background: %3; }\n"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {\n"
               "    height: 0px;\n"
               "    background: none;\n"
               "}\n"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n"
               "QScrollBar:horizontal {\n"
               "    background: transparent;\n"
               "    height: 6px;\n"
               "    margin: 2px 4px 2px 4px;\n"
               "    border-radius: 3px;\n"
               "}\n"
               "QScrollBar::handle:horizontal {\n"
               "    background: %1;\n"
               "    border-radius: 3px;\n"
               "    min-width: 30px;\n"
               "}\n"
               "QScrollBar::handle:horizontal:hover { background: %2; }\n"
               "QScrollBar::handle:horizontal:pressed { background: %3; }\n"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {\n"
               "    width: 0px;\n"
               "    background: none;\n"
               "}\n"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }\n")
        .arg(h.normal, h.hover, h.pressed);
}

}  // namespace

// Accepts "#rrggbb" and "rgba(r, g, b, a)" with blanks around them; other text, including
// "rgb(...)", short hex and names, gives a default Rgba without any error. Hex colours have no
// alpha digits and so come out opaque: "#FFB800" gives 255, 184, 0, 255.
Rgba rgba_to_tuple(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '#') {
        std::array<int, 3> rgb{};
        if (parse_hex6(text.substr(1), rgb)) return Rgba{rgb[0], rgb[1], rgb[2], 255};
        return Rgba{};
    }
    if (text.starts_with("rgba")) return parse_rgba(text).value_or(Rgba{});
    return Rgba{};
}

// Strips any number of leading '#' signs, none included, but does not trim blanks, so " #ffffff"
// throws. rgba_to_tuple removes just one '#' and would answer "##ffffff" with the default colour.
std::array<int, 3> hex_to_rgb(std::string_view text) {
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    std::array<int, 3> rgb{};
    // The message quotes the text as it was passed in, before the signs were stripped, so the bad
    // value can be found by searching for it.
    if (!parse_hex6(digits, rgb))
        throw std::invalid_argument("Not a colour of six hexadecimal digits: '" + std::string(text) + "'");
    return rgb;
}

// Carries scroll bar rules of its own, with a different margin and a longer minimum handle than
// thin_scrollbars. Their selectors start with QTextEdit, which makes them more specific than the
// plain QScrollBar rules. The selection colour is fixed in the template and stays violet under
// each theme.
QString get_transcript_style() {
    const Palette p = palette3();
    const HandleColours h = handle_colours(p);
    return QStringLiteral(
               "QTextEdit {\n"
               "    background-color: %1;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 8px;\n"
               "    padding: 16px 12px 16px 16px;\n"
               "    color: %3;\n"
               "    selection-background-color: rgba(167, 139, 250, 0.3);\n"
               "}\n"
               "QTextEdit:focus {\n"
               "    background-color: %4;\n"
               "    border-color: %5;\n"
               "}\n"
               "QTextEdit QScrollBar:vertical {\n"
               "    background: transparent;\n"
               "    width: 6px;\n"
               "    margin: 8px 4px 8px 0px;\n"
               "    border-radius: 3px;\n"
               "}\n"
               "QTextEdit QScrollBar::handle:vertical {\n"
               "    background: %6;\n"
               "    border-radius: 3px;\n"
               "    min-height: 40px;\n"
               "}\n"
               "QTextEdit QScrollBar::handle:vertical:hover { background: %7; }\n"
               "QTextEdit QScrollBar::handle:vertical:pressed { background: %8; }\n"
               "QTextEdit QScrollBar::add-line:vertical, QTextEdit QScrollBar::sub-line:vertical {\n"
               "    height: 0px;\n"
               "    background: none;\n"
               "}\n"
               "QTextEdit QScrollBar::add-page:vertical, QTextEdit QScrollBar::sub-page:vertical { background: none; "
               "}\n")
        .arg(pick(p, "rgba(0, 0, 0, 0.3)", "#e8ecf0", "rgba(255, 255, 255, 0.5)"),
             pick(p, "rgba(255, 255, 255, 0.08)", "#cad0d9", "rgba(0, 0, 0, 0.05)"), role("TEXT_PRIMARY"),
             pick(p, "rgba(0, 0, 0, 0.4)", "#dce0e4", "rgba(255, 255, 255, 0.7)"),
             pick(p, "rgba(167, 139, 250, 0.4)", "rgba(59, 130, 246, 0.5)", "rgba(139, 92, 246, 0.3)"), h.normal,
             h.hover, h.pressed);
}

// Only the two text colours come from the theme's roles; the surfaces and borders are literals per
// palette. All eight values go in through one arg call, so their order must match the numbers in
// the template.
QString get_button_secondary_style() {
    const Palette p = palette3();
    return QStringLiteral(
               "QPushButton {\n"
               "    background-color: %1;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 8px;\n"
               "    padding: 8px 16px;\n"
               "    font-family: %3;\n"
               "    font-size: 12px;\n"
               "    font-weight: 500;\n"
               "    color: %4;\n"
               "}\n"
               "QPushButton:hover {\n"
               "    background-color: %5;\n"
               "    border-color: %6;\n"
               "    color: %7;\n"
               "}\n"
               "QPushButton:pressed { background-color: %8; }\n")
        .arg(pick(p, "rgba(255, 255, 255, 0.06)", "#e8ecf0", "rgba(0, 0, 0, 0.04)"),
             pick(p, "rgba(255, 255, 255, 0.1)", "#ffffff", "rgba(0, 0, 0, 0.08)"), FONT_FAMILY, role("TEXT_SECONDARY"),
             pick(p, "rgba(255, 255, 255, 0.12)", "#dce0e4", "rgba(0, 0, 0, 0.08)"),
             pick(p, "rgba(255, 255, 255, 0.2)", "#cad0d9", "rgba(0, 0, 0, 0.15)"), role("TEXT_PRIMARY"),
             pick(p, "rgba(255, 255, 255, 0.08)", "#d0d5da", "rgba(0, 0, 0, 0.06)"));
}

QString get_button_primary_style() {
    const Palette p = palette3();
    // Chosen outside pick because two of the three values are theme roles, and pick takes literals
    // only. The hover, pressed and disabled colours below are literals: a new PRIMARY role changes
    // the light button at rest but leaves its hover at #ffc933.
    const QString background = p == Palette::DARK    ? role("TEXT_PRIMARY")
                               : p == Palette::FROST ? QStringLiteral("#3b82f6")
                                                     : role("PRIMARY");
    return QStringLiteral(
               "QPushButton {\n"
               "    background-color: %1;\n"
               "    color: %2;\n"
               "    border: none;\n"
               "    border-radius: 8px;\n"
               "    padding: 8px 16px;\n"
               "    font-family: %3;\n"
               "    font-size: 12px;\n"
               "    font-weight: 600;\n"
               "}\n"
               "QPushButton:hover { background-color: %4; }\n"
               "QPushButton:pressed { background-color: %5; }\n"
               "QPushButton:disabled {\n"
               "    background-color: %6;\n"
               "    color: %7;\n"
               "}\n")
        .arg(background, pick(p, "#000000", "#ffffff", "#000000"), FONT_FAMILY,
             pick(p, "rgba(255, 255, 255, 0.9)", "#2563eb", "#ffc933"),
             pick(p, "rgba(255, 255, 255, 0.8)", "#1d4ed8", "#e6a600"),
             pick(p, "rgba(255, 255, 255, 0.5)", "rgba(59, 130, 246, 0.5)", "rgba(255, 184, 0, 0.5)"),
             pick(p, "rgba(0, 0, 0, 0.5)", "rgba(255, 255, 255, 0.6)", "rgba(0, 0, 0, 0.5)"));
}

// Styles the closed box and its popup list together; border and text are used in both through %2
// and %3. The focus rule follows the hover rule, so a focused box under the mouse keeps the amber
// border while taking the hover background. The amber is fixed and does not follow the theme.
QString get_model_dropdown_style() {
    const Palette p = palette3();
    const QString border = pick(p, "rgba(255, 255, 255, 0.2)", "#ffffff", "rgba(0, 0, 0, 0.1)");
    const QString text = role("TEXT_PRIMARY");
    // The down arrow is drawn without an image: a box of no size has transparent side borders of 4
    // pixels and a coloured top border of 5, which leaves a triangle pointing down. Giving the box
    // a width or height would spoil the shape.
    return QStringLiteral(
               "QComboBox {\n"
               "    background-color: %1;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 16px;\n"
               "    padding: 6px 12px;\n"
               "    color: %3;\n"
               "    font-family: %4;\n"
               "    font-size: 12px;\n"
               "    font-weight: 500;\n"
               "    min-width: 200px;\n"
               "}\n"
               "QComboBox:hover {\n"
               "    background-color: %5;\n"
               "    border-color: %6;\n"
               "}\n"
               "QComboBox:focus { border-color: rgba(255, 184, 0, 0.5); }\n"
               "QComboBox::drop-down {\n"
               "    border: none;\n"
               "    padding-right: 12px;\n"
               "    width: 20px;\n"
               "}\n"
               "QComboBox::down-arrow {\n"
               "    image: none;\n"
               "    width: 0px;\n"
               "    height: 0px;\n"
               "    border-left: 4px solid transparent;\n"
               "    border-right: 4px solid transparent;\n"
               "    border-top: 5px solid %7;\n"
               "}\n"
               "QComboBox QAbstractItemView {\n"
               "    background-color: %8;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 8px;\n"
               "    padding: 8px;\n"
               "    color: %3;\n"
               "    font-size: 12px;\n"
               "    outline: none;\n"
               "    selection-background-color: rgba(255, 184, 0, 0.2);\n"
               "    selection-color: %3;\n"
               "}\n"
               "QComboBox QAbstractItemView::item {\n"
               "    padding: 8px 12px;\n"
               "    border-radius: 8px;\n"
               "    margin: 2px 4px;\n"
               "    min-height: 28px;\n"
               "}\n"
               "QComboBox QAbstractItemView::item:hover { background-color: %9; }\n"
               "QComboBox QAbstractItemView::item:selected { background-color: rgba(255, 184, 0, 0.2); }\n")
        .arg(pick(p, "rgba(255, 255, 255, 0.1)", "#e8ecf0", "rgba(255, 255, 255, 0.7)"), border, text, FONT_FAMILY,
             pick(p, "rgba(255, 255, 255, 0.15)", "#dce0e4", "rgba(255, 255, 255, 0.85)"),
             pick(p, "rgba(255, 255, 255, 0.3)", "#cad0d9", "rgba(0, 0, 0, 0.2)"),
             pick(p, "rgba(255, 255, 255, 0.6)", "#64748b", "rgba(0, 0, 0, 0.5)"),
             pick(p, "rgba(20, 20, 35, 0.95)", "#f8fafc", "rgba(255, 255, 255, 0.95)"),
             pick(p, "rgba(255, 255, 255, 0.1)", "rgba(59, 130, 246, 0.1)", "rgba(0, 0, 0, 0.05)"));
}

// Returns bare declarations without a selector, so it cannot simply be joined to a sheet made of
// rules; put it inside a selector's braces for that. The branch follows the theme's style type,
// not the palette, so any neumorphism theme gets the borderless card.
QString get_glass_card_style() {
    if (ThemeManager::get_style_type() == "neumorphism")
        return QStringLiteral(
                   "background-color: %1;\n"
                   "border: none;\n"
                   "border-radius: 24px;\n")
            .arg(role("BG_SECONDARY"));
    return QStringLiteral(
               "background-color: %1;\n"
               "border: 1px solid %2;\n"
               "border-radius: 24px;\n")
        .arg(role("GLASS_BG"), role("GLASS_BORDER"));
}

// Bare declarations as well, for "title" (20 px), "subtitle" (10 px) and "dim" (11 px); any other
// variant gets the secondary text colour at 13 px. The pair of strings fills %1 and %2 first,
// which leaves %3 for the size.
QString get_label_style(std::string_view variant) {
    const QString family =
        QStringLiteral("\"%1\"").arg(QString::fromUtf8(Fonts::PRIMARY.data(), Fonts::PRIMARY.size()));
    if (variant == "title")
        return QStringLiteral("color: %1;\nfont-family: %2;\nfont-size: %3px;\nfont-weight: bold;\n")
            .arg(role("TEXT_PRIMARY"), family)
            .arg(Sizes::FONT_TITLE);
    if (variant == "subtitle")
        return QStringLiteral(
                   "color: %1;\nfont-family: %2;\nfont-size: %3px;\nfont-weight: bold;\nletter-spacing: 2px;\n")
            .arg(role("ACCENT"), family)
            .arg(Sizes::FONT_SUBTITLE);
    if (variant == "dim")
        return QStringLiteral("color: %1;\nfont-family: %2;\nfont-size: %3px;\n")
            .arg(role("TEXT_DIM"), family)
            .arg(Sizes::FONT_TINY);
    return QStringLiteral("color: %1;\nfont-family: %2;\nfont-size: %3px;\n")
        .arg(role("TEXT_SECONDARY"), family)
        .arg(Sizes::FONT_SMALL);
}

// The second selector matches by object name, so the central widget must be named centralWidget to
// get the background and the 28 pixel corners.
QString get_window_style() {
    return QStringLiteral(
               "QMainWindow, QWidget#centralWidget {\n"
               "    background-color: %1;\n"
               "    border-radius: %2px;\n"
               "}\n")
        .arg(role("BG_PRIMARY"))
        .arg(Sizes::WINDOW_RADIUS);
}

QString get_checkbox_style() {
    // With palette2 the frost theme counts as light, so the middle value in the pick calls below
    // is not used; it repeats the light one. The role colours still come from the current theme.
    const Palette p = palette2();
    const QString primary = role("PRIMARY");
    return QStringLiteral(
               "QCheckBox {\n"
               "    color: %1;\n"
               "    font-family: %2;\n"
               "    font-size: 12px;\n"
               "    spacing: 8px;\n"
               "}\n"
               "QCheckBox::indicator {\n"
               "    width: 18px;\n"
               "    height: 18px;\n"
               "    border-radius: 4px;\n"
               "    background-color: %3;\n"
               "    border: 1px solid %4;\n"
               "}\n"
               "QCheckBox::indicator:hover { border-color: %5; }\n"
               "QCheckBox::indicator:checked {\n"
               "    background-color: %5;\n"
               "    border-color: %5;\n"
               "}\n")
        .arg(role("TEXT_SECONDARY"), FONT_FAMILY,
             pick(p, "rgba(255, 255, 255, 0.1)", "rgba(255, 255, 255, 0.7)", "rgba(255, 255, 255, 0.7)"),
             pick(p, "rgba(255, 255, 255, 0.2)", "rgba(0, 0, 0, 0.15)", "rgba(0, 0, 0, 0.15)"), primary);
}

// Under arctic_frost this gives the violet light handles, whereas get_app_stylesheet, which uses
// palette3, gives blue ones.
QString get_global_scrollbar_style() {
    return thin_scrollbars(palette2());
}

QString get_app_stylesheet() {
    const Palette p = palette3();
    const QString text = role("TEXT_PRIMARY");
    const QString surface = pick(p, "#1A1A1A", "#f8fafc", "#FFFFFF");
    const QString border = pick(p, "rgba(255, 255, 255, 0.1)", "#cad0d9", "rgba(0, 0, 0, 0.1)");
    // Both templates number their placeholders from %1, so each is filled before they are joined;
    // arg here applies to the second literal alone. Joining first would put the scroll bar colours
    // into the tooltip and menu rules.
    return thin_scrollbars(p) +
           QStringLiteral(
               "QToolTip {\n"
               "    background-color: %1;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 6px;\n"
               "    padding: 6px 10px;\n"
               "    color: %3;\n"
               "    font-family: %4;\n"
               "    font-size: 12px;\n"
               "}\n"
               "QMenu {\n"
               "    background-color: %1;\n"
               "    border: 1px solid %2;\n"
               "    border-radius: 10px;\n"
               "    padding: 6px;\n"
               "}\n"
               "QMenu::item {\n"
               "    padding: 8px 24px 8px 12px;\n"
               "    border-radius: 6px;\n"
               "    color: %3;\n"
               "}\n"
               "QMenu::item:selected { background-color: %5; }\n")
               .arg(surface, border, text, FONT_FAMILY,
                    pick(p, "rgba(167, 139, 250, 0.2)", "rgba(59, 130, 246, 0.15)", "rgba(139, 92, 246, 0.15)"));
}

}  // namespace tellwise
