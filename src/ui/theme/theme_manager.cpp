/*
 * Holds one process-wide theme id and the listeners that follow it, and finds the Theme in the
 * registry by that id at each read. A change goes through set_theme, which moves to the
 * application's thread when needed, stores the id and then calls the listeners from a snapshot.
 * Loading writes the id directly, so widgets built before a load hear nothing of it. The shared
 * state has no lock and relies on use from the user-interface thread.
 */
#include "ui/theme/theme_manager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "config/settings_manager.h"
#include "core/logging_config.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.theme");
}

struct Registration {
    const void* owner;
    std::uint64_t serial;  // tells a removed-and-added-again owner from the one a notification started with
    ThemeManager::Listener listener;
};

struct State {
    std::string current_id{THEME_DEFAULT_DARK};
    std::vector<Registration> listeners;
    std::uint64_t next_serial = 1;
};

// Built on first use, so a caller running during static initialisation of another source file
// finds it ready.
State& state() {
    static State s;
    return s;
}

// Dereferences without a check, so the registry must keep an entry with the id default_dark.
const Theme& default_theme() {
    return *find_theme(THEME_DEFAULT_DARK);
}

std::string known_or_dark(std::string_view id) {
    return find_theme(id) ? std::string(id) : std::string(THEME_DEFAULT_DARK);
}

bool still_registered(std::uint64_t serial) {
    for (const Registration& r : state().listeners)
        if (r.serial == serial) return true;
    return false;
}

void notify(const std::string& theme_id) {
    // A snapshot, so listeners may add or remove listeners (a widget
    // destroyed by a theme change removes its own); one removed meanwhile is
    // not called.
    const std::vector<Registration> snapshot = state().listeners;
    // Each entry is a copy, so a listener that removes its own owner does not destroy the function
    // object it is running in.
    for (const Registration& r : snapshot) {
        // If an owner with serial 2 is removed and added again as serial 5 during this round, its
        // snapshot entry is skipped and the new listener first hears the next change.
        if (!still_registered(r.serial)) continue;
        try {
            r.listener(theme_id);
        } catch (const std::exception& e) {
            log().warning(fmt::format("Theme listener failed for '{}': {}", theme_id, e.what()));
        } catch (...) {
            log().warning(fmt::format("Theme listener failed for '{}': unknown exception", theme_id));
        }
    }
}

// The settings' short ids of older versions.
std::string map_settings_id(const std::string& id) {
    if (id == "dark") return std::string(THEME_DEFAULT_DARK);
    if (id == "light") return std::string(THEME_DEFAULT_LIGHT);
    if (id == "frost") return std::string(THEME_ARCTIC_FROST);
    // Other ids pass through unchanged; load_from_settings checks them with known_or_dark
    // afterwards.
    return id;
}

}  // namespace

const Theme& ThemeManager::get_theme() {
    const Theme* theme = find_theme(state().current_id);
    return theme ? *theme : default_theme();
}

const std::string& ThemeManager::get_theme_id() {
    return state().current_id;
}

const std::map<std::string, std::string, std::less<>>& ThemeManager::get_colors() {
    return get_theme().colors;
}

const std::map<std::string, std::string, std::less<>>& ThemeManager::get_shadows() {
    return get_theme().shadows;
}

bool ThemeManager::is_aurora_enabled() {
    return get_theme().aurora;
}

std::string ThemeManager::get_style_type() {
    const std::string& style = get_theme().style;
    return style.empty() ? std::string("glassmorphism") : style;
}

void ThemeManager::set_theme(std::string_view theme_id) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // The id is copied into the lambda because the caller's view may be gone when the event
        // loop runs it. Until then get_theme_id still returns the old id.
        QMetaObject::invokeMethod(
            app, [id = std::string(theme_id)] { set_theme(id); }, Qt::QueuedConnection);
        return;
    }
    std::string id = known_or_dark(theme_id);
    if (id == state().current_id) return;
    // Stored before notifying, so a listener that calls get_theme sees the new theme.
    state().current_id = id;
    log().info(fmt::format("Theme changed to {}", id));
    notify(id);
}

std::vector<std::pair<std::string, std::string>> ThemeManager::get_available_themes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ThemeEntry& entry : THEMES()) out.emplace_back(entry.id, entry.theme.name);
    return out;
}

bool ThemeManager::is_dark() {
    return state().current_id == THEME_DEFAULT_DARK;
}
bool ThemeManager::is_light() {
    return state().current_id == THEME_DEFAULT_LIGHT;
}
bool ThemeManager::is_frost() {
    return state().current_id == THEME_ARCTIC_FROST;
}

void ThemeManager::toggle() {
    set_theme(is_dark() ? THEME_DEFAULT_LIGHT : THEME_DEFAULT_DARK);
}

void ThemeManager::cycle_theme() {
    const std::vector<ThemeEntry>& themes = THEMES();
    std::size_t index = 0;
    for (std::size_t i = 0; i < themes.size(); ++i)
        if (themes[i].id == state().current_id) index = i;
    // With three themes, arctic_frost at index 2 gives (2 + 1) % 3 = 0, which is default_dark. An
    // id that was not found leaves index 0 and leads to default_light.
    set_theme(themes[(index + 1) % themes.size()].id);
}

void ThemeManager::add_listener(const void* owner, Listener listener) {
    // Calling an empty std::function throws std::bad_function_call, so one is never stored.
    if (!listener) return;
    for (const Registration& r : state().listeners)
        if (r.owner == owner) return;
    state().listeners.push_back({owner, state().next_serial++, std::move(listener)});
}

void ThemeManager::remove_listener(const void* owner) {
    auto& listeners = state().listeners;
    std::erase_if(listeners, [owner](const Registration& r) { return r.owner == owner; });
}

void ThemeManager::load_from_settings() {
    try {
        load_from_settings(get_settings_manager());
    } catch (const std::exception& e) {
        // Reaching the process-wide settings can itself fail (no data folder).
        state().current_id = std::string(THEME_DEFAULT_DARK);
        log().warning(fmt::format("Could not read the theme from the settings: {}", e.what()));
    }
}

void ThemeManager::load_from_settings(SettingsManager& settings) {
    try {
        // Mapping comes before the check: "frost" becomes arctic_frost, whereas checking first
        // would turn it into default_dark.
        state().current_id = known_or_dark(map_settings_id(settings.load().theme_id));
    } catch (const std::exception& e) {
        state().current_id = std::string(THEME_DEFAULT_DARK);
        log().warning(fmt::format("Could not read the theme from {}: {}", settings.path().string(), e.what()));
    }
}

bool ThemeManager::save_to_settings() {
    try {
        return save_to_settings(get_settings_manager());
    } catch (const std::exception& e) {
        log().error(fmt::format("Could not save the theme {}: {}", state().current_id, e.what()));
        return false;
    }
}

bool ThemeManager::save_to_settings(SettingsManager& settings) {
    try {
        TellwiseSettings& record = settings.load();
        // Edited through the reference, since save() takes no argument. If save() throws, the
        // record keeps the new id.
        record.theme_id = state().current_id;
        settings.save();
        return true;
    } catch (const std::exception& e) {
        log().error(fmt::format("Could not save the theme {} to {}: {}", state().current_id, settings.path().string(),
                                e.what()));
        return false;
    }
}

void ThemeManager::reset_for_tests() {
    state().current_id = std::string(THEME_DEFAULT_DARK);
    // next_serial runs on, so serials stay unique across resets.
    state().listeners.clear();
}

}  // namespace tellwise
