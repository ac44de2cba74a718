/*
 * Builds the table of themes once and answers lookups by id from it. THEMES() fills a static
 * vector through make_themes on its first call, and find_theme scans that vector and hands out
 * pointers into it. The table is const after that, so those pointers and references stay valid
 * until static destruction at exit. Values are kept as text and are not checked here, so a
 * mistyped colour shows up only where it is used.
 */
#include "ui/theme/theme_registry.h"

namespace tellwise {

const char* app_state_name(AppState state) {
    // There is no default label, so a compiler can warn when a new enumerator has no case here.
    switch (state) {
        case AppState::IDLE:
            return "idle";
        case AppState::LISTENING:
            return "listening";
        case AppState::PROCESSING:
            return "processing";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // as idle.
    return "idle";
}

namespace {

// Each Theme is filled by position: name, style, aurora, colours, shadows, so reordering the
// struct's fields means reordering every entry. The push order is the registry order that
// get_available_themes and cycle_theme follow.
std::vector<ThemeEntry> make_themes() {
    std::vector<ThemeEntry> themes;
    // The glow repeats the primary colour by value: #FFB800 is 255, 184, 0, so a new primary needs
    // a matching glow. Translucent values lose their fraction when painted: 0.03 x 255 = 7.65
    // becomes alpha 7. The glass_blur and card entries are not colours, and rgba_to_tuple would
    // turn either into white.
    themes.push_back({std::string(THEME_DEFAULT_DARK), Theme{"Default Dark",
                                                             "glassmorphism",
                                                             true,
                                                             {
                                                                 {"bg_primary", "#000000"},
                                                                 {"bg_secondary", "rgba(255, 255, 255, 0.03)"},
                                                                 {"bg_tertiary", "rgba(255, 255, 255, 0.1)"},
                                                                 {"glass_bg", "rgba(255, 255, 255, 0.03)"},
                                                                 {"glass_border", "rgba(255, 255, 255, 0.08)"},
                                                                 {"glass_blur", "25"},
                                                                 {"aurora_1", "rgba(76, 29, 149, 0.6)"},
                                                                 {"aurora_2", "rgba(15, 23, 42, 0.6)"},
                                                                 {"aurora_3", "rgba(180, 83, 9, 0.4)"},
                                                                 {"text_primary", "#ffffff"},
                                                                 {"text_secondary", "#94a3b8"},
                                                                 {"text_dim", "#64748b"},
                                                                 {"primary", "#FFB800"},
                                                                 {"accent", "#8B5CF6"},
                                                                 {"recording", "#ef4444"},
                                                                 {"success", "#22c55e"},
                                                             },
                                                             {
                                                                 {"card", "0 8px 32px rgba(0, 0, 0, 0.3)"},
                                                                 {"glow", "rgba(255, 184, 0, 0.3)"},
                                                                 {"shadow", "rgba(0, 0, 0, 0.5)"},
                                                             }}});
    // Has the same colour and shadow keys as the dark theme, so a name that ThemeColors::get finds
    // in one is found in the other. Keep the two sets equal, since get throws for a missing key.
    // The aurora colours are opaque hex here and rgba text in the dark theme, so code reading them
    // must accept both forms.
    themes.push_back({std::string(THEME_DEFAULT_LIGHT), Theme{"Default Light",
                                                              "glassmorphism",
                                                              true,
                                                              {
                                                                  {"bg_primary", "#f8f6f3"},
                                                                  {"bg_secondary", "rgba(255, 255, 255, 0.7)"},
                                                                  {"bg_tertiary", "rgba(255, 255, 255, 0.9)"},
                                                                  {"glass_bg", "rgba(255, 255, 255, 0.65)"},
                                                                  {"glass_border", "rgba(255, 255, 255, 0.8)"},
                                                                  {"glass_blur", "40"},
                                                                  {"aurora_1", "#000000"},
                                                                  {"aurora_2", "#1a1a2e"},
                                                                  {"aurora_3", "#3d2914"},
                                                                  {"text_primary", "#0f0f1a"},
                                                                  {"text_secondary", "#374151"},
                                                                  {"text_dim", "#4b5563"},
                                                                  {"primary", "#FFB800"},
                                                                  {"accent", "#8B5CF6"},
                                                                  {"recording", "#ef4444"},
                                                                  {"success", "#22c55e"},
                                                              },
                                                              {
                                                                  {"card", "0 8px 32px rgba(0, 0, 0, 0.1)"},
                                                                  {"glow", "rgba(255, 184, 0, 0.2)"},
                                                                  {"shadow", "rgba(0, 0, 0, 0.1)"},
                                                              }}});
    // Has every key of the other two themes and more: sidebar_bg, accent_light, shadow_light,
    // shadow_dark and the shadows large, medium, small, pressed, nav_active and light exist only
    // here. Asking ThemeColors::get for one of these under another theme throws, so check the
    // current theme first. The aurora keys stay, with alpha 0, so lookups by name still succeed
    // although aurora is false. #3b82f6 is repeated as 59, 130, 246 in accent_light, glow and
    // nav_active, and #cad0d9 recurs in the shadow texts; change them together.
    themes.push_back(
        {std::string(THEME_ARCTIC_FROST),
         Theme{"Arctic Frost",
               "neumorphism",
               false,
               {
                   {"bg_primary", "#eef2f6"},
                   {"bg_secondary", "#e2e8f0"},
                   {"bg_tertiary", "#ffffff"},
                   {"sidebar_bg", "#e8ecf0"},
                   {"glass_bg", "rgba(255, 255, 255, 0.4)"},
                   {"glass_border", "rgba(255, 255, 255, 0.8)"},
                   {"glass_blur", "12"},
                   {"aurora_1", "rgba(0, 0, 0, 0)"},
                   {"aurora_2", "rgba(0, 0, 0, 0)"},
                   {"aurora_3", "rgba(0, 0, 0, 0)"},
                   {"text_primary", "#334155"},
                   {"text_secondary", "#64748b"},
                   {"text_dim", "#94a3b8"},
                   {"primary", "#3b82f6"},
                   {"accent", "#3b82f6"},
                   {"accent_light", "rgba(59, 130, 246, 0.15)"},
                   {"recording", "#ef4444"},
                   {"success", "#22c55e"},
                   {"shadow_light", "#ffffff"},
                   {"shadow_dark", "#cad0d9"},
               },
               {
                   {"card", "2px 2px 4px #cad0d9, -2px -2px 4px #ffffff"},
                   {"glow", "rgba(59, 130, 246, 0.3)"},
                   {"shadow", "#cad0d9"},
                   {"large", "20px 20px 60px #cad0d9, -20px -20px 60px #ffffff"},
                   {"medium", "5px 5px 10px #cad0d9, -5px -5px 10px #ffffff"},
                   {"small", "3px 3px 6px #cad0d9, -3px -3px 6px #ffffff"},
                   {"pressed", "inset 3px 3px 6px #cad0d9, inset -3px -3px 6px #ffffff"},
                   {"nav_active",
                    "inset 2px 2px 4px rgba(59, 130, 246, 0.1), inset -2px -2px 4px rgba(255, 255, 255, 0.8)"},
                   {"light", "#ffffff"},
               }}});
    return themes;
}

}  // namespace

const std::vector<ThemeEntry>& THEMES() {
    // A function-local static is initialised once, even when threads make the first call together,
    // and is ready for callers that run during static initialisation.
    static const std::vector<ThemeEntry> themes = make_themes();
    return themes;
}

// Compares ids exactly, case included, so "Default_Dark" gives nullptr. The result points into the
// registry; callers must not delete it.
const Theme* find_theme(std::string_view id) {
    for (const ThemeEntry& entry : THEMES())
        if (entry.id == id) return &entry.theme;
    return nullptr;
}

}  // namespace tellwise
