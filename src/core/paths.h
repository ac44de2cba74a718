#pragma once
// Where Tellwise writes its data and where the files that ship with it live.
// Every function reads the environment afresh, so tests can point APPDATA,
// HOME, XDG_* and HF_HOME at a temporary folder.
#include <filesystem>

namespace tellwise {

// True in the packaged (release) build.
bool is_frozen();

// The folder of the executable.
std::filesystem::path get_app_path();
// The resource folder: TELLWISE_INTERNAL when the packaged build published it
// for its children, otherwise the folder "resources" beside the executable
// (the build lays it out there, next to every program it builds).
std::filesystem::path get_internal_path();
std::filesystem::path get_resource_path(const std::filesystem::path& relative);
std::filesystem::path get_assets_path();        // assets
std::filesystem::path get_translations_path();  // tellwise/i18n/translations
std::filesystem::path get_styles_path();        // tellwise/ui/frost/styles

// The data folder, Bravik/Tellwise in the application-data folder. Not
// created here: each component creates what it writes.
std::filesystem::path get_data_dir();
// ~/.tellwise (user profile, USB staging, fallbacks).
std::filesystem::path get_user_dot_dir();
std::filesystem::path get_documents_dir();
std::filesystem::path get_hf_cache_dir();
std::filesystem::path get_lock_file_path();

}  // namespace tellwise
