#pragma once
// The user profile: who the user is and their personal appearance choices,
// kept apart from the settings in ~/.tellwise/profile.json. Every call reads
// the file afresh; every writer saves at once (through a temporary file and a
// rename), so two windows never work on stale copies.
//
//   if (tellwise::is_first_run()) run_setup_wizard();
//   tellwise::complete_setup("Ada", "writer", "frost", "clean_modern");
//   window.setWindowTitle(QString::fromStdString(tellwise::get_window_title()));
//
// The profile is a JSON object with its members in file order; members this
// code does not know are kept. A missing, unreadable or broken file reads as
// the default profile (so the setup wizard runs again) and is replaced by the
// next save, which first copies a broken file's text to
// "profile.json.bad-<time>" (and fails, leaving the file, when it cannot);
// both are reported in config_notices(). Write errors throw
// std::system_error / std::filesystem_error.
// All functions are thread-safe; writers do read-modify-write under one lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tellwise {

using Profile = nlohmann::ordered_json;

inline constexpr std::size_t MAX_PROFILE_NAME_CHARS = 100;

// Values complete_setup accepts; anything else becomes the default named.
inline constexpr std::string_view PROFESSIONS[] = {"legal",   "writer",    "general",     "medical",
                                                   "student", "developer", "professional"};
inline constexpr std::string_view PROFILE_THEMES[] = {"dark", "frost", "light", "classic"};
inline constexpr std::string_view SETUP_FONT_PRESETS[] = {"creative", "accessible", "clean_modern", "professional"};

struct ProfileStats {
    std::int64_t words_transcribed = 0;
    std::int64_t sessions = 0;
};

std::filesystem::path get_profile_path();  // ~/.tellwise/profile.json

// A fresh copy of the default profile, members in file order.
Profile default_profile();
// The file's text for a profile: 2-space indent, non-ASCII as \u escapes.
std::string profile_to_json(const Profile& profile);

Profile load_profile();
// Creates the folder if needed and writes the whole object.
void save_profile(const Profile& profile);
// `changes` is an object of dotted names ("appearance.theme") and values;
// missing objects on the way are created. Saves and returns the profile.
Profile update_profile(const Profile& changes);
void reset_profile();  // deletes the file

bool is_first_run();
// Checks the values, trims the name and cuts it to 100 characters, records
// the setup time and marks the first run complete. Saves and returns the
// profile.
Profile complete_setup(std::string_view name, std::string_view profession, std::string_view theme,
                       std::string_view font_preset);

std::string get_window_title();     // "{name}'s Tellwise AI", or "Tellwise AI" without a name
std::string get_welcome_message();  // messages.welcome, or "Welcome!"
std::string get_font_preset_id();   // appearance.font_preset, or "clean_modern"
std::string get_theme();            // appearance.theme, or "frost"
std::string get_user_name();        // name, trimmed
std::string get_profession();       // profession, or "general"
ProfileStats get_stats();

void increment_session();
// Counts `count` when it is a non-negative integer; anything else (a negative
// number, a fraction, a text, a boolean) is ignored and nothing is written.
void add_words_transcribed(const Profile& count);

}  // namespace tellwise
