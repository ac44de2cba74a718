/*
 * Answers which models are on disk by turning a name into a folder and checking it. Size names map
 * to a shipped folder or a cached Hub repository; other names are parsed into a folder or a
 * repository id. Listing works the other way round, from cache folder names back to repository
 * ids. Both directions share complete_snapshot for repositories that are not sizes, so a listed
 * model also counts as downloaded under its id. Nothing is remembered between calls.
 */
#include "stt/model_store.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "hub/hub_cache.h"
#include "hub/hub_error.h"
#include "hub/whisper_model_download.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

// The error_code overload makes a missing or unreadable path count as "no folder" instead of
// throwing.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The snapshot of "main" when it is complete, else any complete one (a
// cache copied without its refs, or "main" moved on and not fetched yet).
std::optional<std::pair<fs::path, WhisperModelFormat>> complete_snapshot(const HubCache& cache,
                                                                         const std::string& repo_id) {
    if (auto main = cache.find_snapshot(repo_id, "main"))
        if (auto format = complete_whisper_model_format(*main)) return std::pair(*main, *format);
    // A repository without a snapshots folder sets ec at once, so the loop is skipped; an error
    // midway ends the listing and keeps what was found so far.
    std::error_code ec;
    std::vector<fs::path> snapshots;
    for (fs::directory_iterator it(cache.repo_folder(repo_id) / "snapshots", ec), end; !ec && it != end;
         it.increment(ec))
        snapshots.push_back(it->path());
    // Directory order is unspecified; sorting by path makes repeated calls pick the same snapshot.
    // The order is by name, not by age.
    std::sort(snapshots.begin(), snapshots.end());
    for (const auto& snapshot : snapshots)
        if (auto format = complete_whisper_model_format(snapshot)) return std::pair(snapshot, *format);
    return std::nullopt;
}

// Whether config.json describes a Whisper model: transformers names its
// model type; a CTranslate2 conversion carries Whisper's decoding ids.
bool is_whisper_config(const fs::path& config, WhisperModelFormat format) {
    std::ifstream in(config, std::ios::binary);
    if (!in) return false;
    try {
        const auto json = nlohmann::json::parse(in);
        if (!json.is_object()) return false;
        if (format == WhisperModelFormat::TRANSFORMERS) return json.value("model_type", std::string()) == "whisper";
        return json.contains("suppress_ids") && json.contains("lang_ids");
    } catch (const nlohmann::json::exception&) {
        // Catches malformed JSON as well as a "model_type" that is not a string, for which value()
        // throws; either way the folder is not taken for a Whisper model.
        return false;
    }
}

// "models--openai--whisper-base" -> "openai/whisper-base"; the Hub's rules
// forbid "--" inside names, so the split is unambiguous.
std::optional<std::string> repo_id_of_folder(const std::string& folder) {
    constexpr std::string_view PREFIX = "models--";
    if (folder.rfind(PREFIX, 0) != 0) return std::nullopt;
    const std::string rest = folder.substr(PREFIX.size());
    // Searches after the prefix has been removed: "openai--whisper-base" splits at 6 into "openai"
    // and "whisper-base". A folder with no second "--" has no owner part and is skipped.
    const auto separator = rest.find("--");
    if (separator == std::string::npos) return std::nullopt;
    std::string id = rest.substr(0, separator) + "/" + rest.substr(separator + 2);
    if (!is_safe_repo_id(id)) return std::nullopt;
    return id;
}

}  // namespace

// The last choice is returned without checking that it exists, so callers test the folder they
// build from it.
fs::path get_bundled_models_path() {
    if (is_frozen()) {
        const fs::path internal = get_app_path() / "_internal" / "models";
        return is_folder(internal) ? internal : get_app_path() / "models";
    }
    return get_resource_path("models");
}

std::string get_model_folder_name(std::string_view model_name) {
    return whisper_repo_name(model_name);
}

std::optional<fs::path> find_bundled_model(std::string_view model_name) {
    if (!is_whisper_model_size(model_name)) return std::nullopt;  // only sizes ship
    const std::string folder = get_model_folder_name(model_name);
    // Order matters, as the first existing folder wins. Only its existence is tested here, not
    // whether the model files in it are complete.
    std::vector<fs::path> candidates = {get_resource_path("models") / folder};
    if (is_frozen()) candidates.push_back(get_app_path() / "_internal" / "models" / folder);
    for (const auto& candidate : candidates)
        if (is_folder(candidate)) return candidate;
    return std::nullopt;
}

bool is_whisper_model_downloaded(std::string_view model_name) {
    if (is_whisper_model_size(model_name)) {
        const bool bundled =
            std::find(BUNDLED_MODELS.begin(), BUNDLED_MODELS.end(), model_name) != BUNDLED_MODELS.end();
        // A missing shipped copy is not final: tiny and base then fall through to the cache check
        // like the other sizes.
        if (bundled && is_folder(get_bundled_models_path() / get_model_folder_name(model_name))) return true;
        return HubCache::from_environment().has_snapshot(whisper_repo_id(model_name));
    }
    WhisperModelReference ref;
    try {
        ref = parse_whisper_model_name(model_name);
    } catch (const HubError&) {
        // A name that cannot be parsed is an ordinary "not present" here, so callers can pass on
        // whatever the user typed.
        return false;
    }
    if (ref.kind == WhisperModelReference::Kind::FOLDER) return complete_whisper_model_format(ref.folder).has_value();
    return complete_snapshot(HubCache::from_environment(), ref.repo_id).has_value();
}

std::map<std::string, bool> get_downloaded_models() {
    std::map<std::string, bool> out;
    // Absent sizes get an entry with false, so a lookup by size finds a key either way.
    for (const char* name : WHISPER_MODEL_SIZES) out[name] = is_whisper_model_downloaded(name);
    return out;
}

std::vector<CachedWhisperModel> get_cached_hub_models() {
    const HubCache cache = HubCache::from_environment();
    std::vector<CachedWhisperModel> out;
    std::error_code ec;
    // If the cache folder does not exist, ec is set, the loop body never runs and the result is an
    // empty list.
    for (fs::directory_iterator it(cache.root(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto repo_id = repo_id_of_folder(it->path().filename().string());
        if (!repo_id) continue;
        const bool size_repo = std::any_of(WHISPER_MODEL_SIZES.begin(), WHISPER_MODEL_SIZES.end(),
                                           [&](const char* size) { return whisper_repo_id(size) == *repo_id; });
        if (size_repo) continue;  // listed by its size
        const auto snapshot = complete_snapshot(cache, *repo_id);
        // The format found with the snapshot selects which config.json test applies, so the two
        // must come from the same complete_snapshot result.
        if (!snapshot || !is_whisper_config(snapshot->first / "config.json", snapshot->second)) continue;
        out.push_back({*repo_id, snapshot->second, snapshot->first});
    }
    std::sort(out.begin(), out.end(),
              [](const CachedWhisperModel& a, const CachedWhisperModel& b) { return a.repo_id < b.repo_id; });
    return out;
}

}  // namespace tellwise
