#pragma once
// The six curated font choices the user picks from in the personalisation
// dialog. The profile stores only the preset's id; the font manager turns it
// into a Qt font.
//
//   const tellwise::FontPreset& p = tellwise::get_preset(profile_font_id);
//   // p.font_family, p.fallback_family, p.font_size (points), p.font_weight
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

struct FontPreset {
    std::string_view id;
    std::string_view name;
    std::string_view icon;
    std::string_view description;
    std::string_view font_family;
    std::string_view fallback_family;  // used when the family is not installed or shipped
    int font_size = 10;                // points
    int font_weight = 400;             // CSS-style weight, 100..900
    double line_height = 1.5;          // for layouts that space lines; the font itself ignores it
    std::string_view sample_text;
    bool bundled = false;  // the family's font file ships in tellwise/assets/fonts
};

inline constexpr std::string_view DEFAULT_PRESET = "clean_modern";
inline constexpr std::string_view FONT_SAMPLE_TEXT = "The quick brown fox jumps over the lazy dog.";

// In the order the personalisation cards show them.
inline constexpr std::array<FontPreset, 6> FONT_PRESETS{{
    {"clean_modern", "Clean & Modern", "📝", "Perfect for everyday use", "Inter", "Segoe UI", 10, 400, 1.5,
     FONT_SAMPLE_TEXT, true},
    {"code_tech", "Code & Tech", "💻", "Monospace - perfect for developers", "JetBrains Mono", "Consolas", 10, 400, 1.4,
     FONT_SAMPLE_TEXT, true},
    // Atkinson Hyperlegible is listed as shipped, but no Debian package carries
    // it, so a build from Debian packages has no file for it: the font manager
    // then finds no such family and uses Arial, this preset's fallback.
    {"easy_reading", "Easy Reading", "👁️", "Spaced - gentle on the eyes", "Atkinson Hyperlegible", "Arial", 10,
     400, 1.6, FONT_SAMPLE_TEXT, true},
    {"classic", "Classic", "✍️", "Timeless serif style", "Georgia", "Times New Roman", 10, 400, 1.5,
     FONT_SAMPLE_TEXT, false},
    {"writer", "Writer", "🖋️", "Elegant, literary feel", "Cambria", "Georgia", 10, 400, 1.5, FONT_SAMPLE_TEXT,
     false},
    {"system_default", "System Default", "🖥️", "Uses your Windows font", "Segoe UI", "Arial", 10, 400, 1.4,
     FONT_SAMPLE_TEXT, false},
}};

// The preset with that id, or the default preset ("clean_modern") for an
// unknown id.
const FontPreset& get_preset(std::string_view id);
// All presets, in table order.
std::span<const FontPreset> get_all_presets();
std::vector<std::string> get_preset_ids();

}  // namespace tellwise
