/*
 * Looks up a theme value by name, ignoring ASCII case, through ThemeManager at each call and
 * without caching.
 */
#include "ui/theme/theme_colors.h"

#include "ui/theme/theme_manager.h"

namespace tellwise {

std::string ThemeColors::get(std::string_view name) const {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const Theme& theme = ThemeManager::get_theme();
    // Colours are tried first, so a key present in both maps would yield its colour.
    if (auto it = theme.colors.find(key); it != theme.colors.end()) return it->second;
    if (auto it = theme.shadows.find(key); it != theme.shadows.end()) return it->second;
    throw std::out_of_range("Theme has no attribute '" + std::string(name) + "'");
}

ThemeColors get_theme_colors() {
    return ThemeColors{};
}

}  // namespace tellwise
