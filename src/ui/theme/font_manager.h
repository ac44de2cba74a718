#pragma once
// Turns the profile's font preset into a Qt font, using the font files that
// ship in tellwise/assets/fonts.
//
//   tellwise::get_font_manager().apply_to_text_edit(transcript);       // the user's preset
//   QFont f = tellwise::get_font_manager().get_font_from_preset("code_tech");
//
// The shipped files are registered with Qt's application font database once
// per process, when the first manager is created; a QGuiApplication must
// exist by then. A family neither shipped nor installed falls back to the
// preset's fallback family. Use from the user-interface thread.
#include <QFont>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string_view>

class QWidget;
class QTextEdit;

namespace tellwise {

struct BundledFont {
    std::string_view family;
    std::string_view file;
};

// The files the build lays out in tellwise/assets/fonts. Inter comes from
// Debian's fonts-inter (an OpenType file, which Qt reads whatever its name
// says) and JetBrains Mono from fonts-jetbrains-mono. No Debian package
// carries Atkinson Hyperlegible, so its file is only present when the build
// was given one (TELLWISE_ATKINSON_FONT); without it the "easy_reading"
// preset shows in its fallback family, Arial.
inline constexpr BundledFont BUNDLED_FONTS[] = {
    {"Inter", "Inter-Regular.ttf"},
    {"JetBrains Mono", "JetBrainsMono-Regular.ttf"},
    {"Atkinson Hyperlegible", "AtkinsonHyperlegible-Regular.ttf"},
};

std::filesystem::path get_fonts_path();  // tellwise/assets/fonts in the resource folder

// The Qt weight for a CSS-style weight: up to 300 Light, 400 Normal,
// 500 Medium, 600 DemiBold, 700 Bold, above ExtraBold.
QFont::Weight qt_font_weight(int css_weight);

class FontManager {
public:
    FontManager();

    QFont get_user_font() const;
    // The preset's family when Qt knows it, else its fallback family; the
    // preset's point size and weight. An unknown id gives the default preset.
    QFont get_font_from_preset(std::string_view preset_id) const;
    // Set the preset's font (the user's preset when no id is given). A null
    // widget is ignored.
    void apply_to_widget(QWidget* widget, std::optional<std::string_view> preset_id = std::nullopt) const;
    void apply_to_text_edit(QTextEdit* text_edit, std::optional<std::string_view> preset_id = std::nullopt) const;
    QStringList get_available_fonts() const;
};

FontManager& get_font_manager();

}  // namespace tellwise
