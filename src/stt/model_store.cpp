/*
 * Answers where a Whisper model lies on disk and whether it counts as present, using the shipped
 * folders and the Hub cache. Shipped copies are judged by the existence of their folder alone; its
 * contents are not examined.
 */
#include "stt/model_store.h"

#include <algorithm>

#include "core/paths.h"
#include "hub/hub_cache.h"
#include "hub/whisper_model_download.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

bool is_folder(const fs::path& path) {
    std::error_code ec;
    // The error_code form makes a missing or unreadable path count as false instead of throwing.
    return fs::is_directory(path, ec);
}

}  // namespace

fs::path get_bundled_models_path() {
    if (is_frozen()) {
        const fs::path internal = get_app_path() / "_internal" / "models";
        // The fallback is returned unchecked, so the folder may not exist.
        return is_folder(internal) ? internal : get_app_path() / "models";
    }
    return get_resource_path("models");
}

std::string get_model_folder_name(std::string_view model_name) {
    return whisper_repo_name(model_name);
}

std::optional<fs::path> find_bundled_model(std::string_view model_name) {
    const std::string folder = get_model_folder_name(model_name);
    // Order matters: the first existing folder wins, and the resource folder is tried first.
    std::vector<fs::path> candidates = {get_resource_path("models") / folder};
    if (is_frozen()) candidates.push_back(get_app_path() / "_internal" / "models" / folder);
    for (const auto& candidate : candidates)
        if (is_folder(candidate)) return candidate;
    return std::nullopt;
}

bool is_whisper_model_downloaded(std::string_view model_name) {
    // Only names on this list can count as shipped here, whereas find_bundled_model accepts any
    // name.
    const bool bundled = std::find(BUNDLED_MODELS.begin(), BUNDLED_MODELS.end(), model_name) != BUNDLED_MODELS.end();
    if (bundled && is_folder(get_bundled_models_path() / get_model_folder_name(model_name))) return true;
    return HubCache::from_environment().has_snapshot(whisper_repo_id(model_name));
}

std::map<std::string, bool> get_downloaded_models() {
    std::map<std::string, bool> out;
    for (const char* name : WHISPER_MODEL_SIZES) out[name] = is_whisper_model_downloaded(name);
    return out;
}

}  // namespace tellwise
