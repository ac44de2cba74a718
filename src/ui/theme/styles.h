#pragma once
// Colour conversion and the style sheets of the default skin's widgets. Each
// builder reads the current theme when called; callers apply the text again
// after every theme change.
#include <QColor>
#include <QString>
#include <array>
#include <string_view>

namespace tellwise {

struct Rgba {
    int r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Rgba&) const = default;
    QColor to_qcolor() const { return QColor(r, g, b, a); }
};

// "#rrggbb" (alpha 255) or "rgba(r, g, b, a)" (alpha a x 255, cut towards
// zero); anything else is white.
Rgba rgba_to_tuple(std::string_view text);
// Leading '#' stripped; the three bytes of six hexadecimal digits. Anything
// else throws std::invalid_argument naming the text.
std::array<int, 3> hex_to_rgb(std::string_view text);
// rgba_to_tuple as a QColor, for painting with theme values.
inline QColor theme_qcolor(std::string_view text) {
    return rgba_to_tuple(text).to_qcolor();
}

QString get_transcript_style();
QString get_button_secondary_style();
QString get_button_primary_style();
QString get_model_dropdown_style();
QString get_glass_card_style();
QString get_label_style(std::string_view variant = "");  // "title", "subtitle", "dim", else the default
QString get_window_style();
QString get_checkbox_style();
QString get_global_scrollbar_style();
QString get_app_stylesheet();

}  // namespace tellwise
