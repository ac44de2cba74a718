#pragma once
// The default skin's themes: a look only, every theme offers the same widgets.
//
// Colour values are style-sheet text, "#rrggbb" or "rgba(r, g, b, a)", and are
// inserted into style sheets unchanged; widgets that paint with them convert
// them with rgba_to_tuple (styles.h), never with QColor's name parser, which
// does not read the rgba form.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

// The window states of the default skin; the main window's state is the same
// enumeration.
enum class AppState { IDLE, LISTENING, PROCESSING };
const char* app_state_name(AppState state);  // "idle", "listening", "processing"

inline constexpr std::string_view THEME_DEFAULT_DARK = "default_dark";
inline constexpr std::string_view THEME_DEFAULT_LIGHT = "default_light";
inline constexpr std::string_view THEME_ARCTIC_FROST = "arctic_frost";

struct Theme {
    std::string name;   // shown in pickers
    std::string style;  // "glassmorphism" or "neumorphism"
    bool aurora = true;
    std::map<std::string, std::string, std::less<>> colors;   // role -> value
    std::map<std::string, std::string, std::less<>> shadows;  // name -> value
};

struct ThemeEntry {
    std::string id;
    Theme theme;
};

// The registry in its fixed order (pickers list it so, cycling follows it).
const std::vector<ThemeEntry>& THEMES();

// The theme with `id`, or nullptr when the registry has none.
const Theme* find_theme(std::string_view id);

}  // namespace tellwise
