/*
 * Composes folder paths anew on each call: resource paths start from get_internal_path, user paths
 * from the platform helpers.
 */
#include "core/paths.h"

#include <cstdlib>

#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace tellwise {

bool is_frozen() {
#ifdef TELLWISE_PACKAGED
    return true;
#else
    return false;
#endif
}

fs::path get_app_path() {
    fs::path exe = platform::executable_path();
    // If the executable is unknown, the result depends on the current working directory.
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

fs::path get_internal_path() {
    // An empty variable counts as unset. Its value is used as it stands, without checking that the
    // folder exists.
    if (const char* v = std::getenv("TELLWISE_INTERNAL"); v && *v) return v;
    return get_app_path() / "resources";
}

// An absolute argument replaces the resource folder, as operator/ does.
fs::path get_resource_path(const fs::path& relative) { return get_internal_path() / relative; }
fs::path get_assets_path() { return get_resource_path("assets"); }
fs::path get_translations_path() { return get_resource_path(fs::path("tellwise") / "i18n" / "translations"); }
fs::path get_styles_path() { return get_resource_path(fs::path("tellwise") / "ui" / "frost" / "styles"); }

fs::path get_data_dir() { return platform::app_data_dir() / "Bravik" / "Tellwise"; }
fs::path get_user_dot_dir() { return platform::home_dir() / ".tellwise"; }
fs::path get_documents_dir() { return platform::documents_dir(); }
fs::path get_hf_cache_dir() { return platform::hf_cache_dir(); }
fs::path get_lock_file_path() { return platform::lock_file_path(); }

}  // namespace tellwise
