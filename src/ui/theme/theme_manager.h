#pragma once
// The process-wide current theme and the widgets that follow it.
//
//   ThemeManager::add_listener(this, [this](const std::string&) { update_theme(); });
//   ...
//   ThemeManager::remove_listener(this);   // in the destructor
//
// Listeners are keyed by their owner (usually the widget, `this`), as with the
// translation manager: skin switches destroy windows, and a listener left
// behind would be called on a destroyed widget at the next theme change.
//
// User-interface thread only; a change asked for on another thread is handed
// to that thread first.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/theme/theme_registry.h"

namespace tellwise {

class SettingsManager;

class ThemeManager {
public:
    using Listener = std::function<void(const std::string& theme_id)>;

    ThemeManager() = delete;

    // The current theme; default_dark's when the current id is unknown.
    static const Theme& get_theme();
    static const std::string& get_theme_id();
    static const std::map<std::string, std::string, std::less<>>& get_colors();
    static const std::map<std::string, std::string, std::less<>>& get_shadows();
    static bool is_aurora_enabled();
    static std::string get_style_type();

    // An unknown id means default_dark; the current id again notifies no one.
    // Listeners run in registration order; one that throws is logged and
    // skipped, the others still run. Does not save.
    static void set_theme(std::string_view theme_id);
    static std::vector<std::pair<std::string, std::string>> get_available_themes();  // (id, name)
    static bool is_dark();
    static bool is_light();
    static bool is_frost();
    // dark -> light, anything else -> dark.
    static void toggle();
    // The next theme in registry order, wrapping; an unknown id counts as the first.
    static void cycle_theme();

    // A second registration of the same owner is ignored; removing an owner
    // that is not registered does nothing; an owner removed while listeners
    // run is not called any more.
    static void add_listener(const void* owner, Listener listener);
    static void remove_listener(const void* owner);

    // Reads theme_id from the settings (mapping the old ids dark, light and
    // frost), without notifying; any failure leaves default_dark. Without an
    // argument, the process-wide settings.
    static void load_from_settings();
    static void load_from_settings(SettingsManager& settings);
    // Writes theme_id and saves the settings. A failure is logged and
    // returned as false, never thrown (callers are Qt slots).
    static bool save_to_settings();
    static bool save_to_settings(SettingsManager& settings);

    // Tests: back to default_dark with no listeners.
    static void reset_for_tests();
};

}  // namespace tellwise
