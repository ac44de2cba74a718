#pragma once
// Where Whisper models are found and when one counts as present: a copy
// shipped with the program (tiny and base may ship), or a snapshot in the
// Hugging Face Hub cache. Every call looks at the disk afresh, touches
// nothing and takes no lock, so the UI thread may call it.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/whisper_model_download.h"

namespace tellwise {

inline constexpr std::array<const char*, 2> BUNDLED_MODELS = {"tiny", "base"};

// The shipped models folder: _internal/models beside the executable when it
// exists in the packaged program, else models there; models in the resource
// folder when run from a build.
std::filesystem::path get_bundled_models_path();

// The name a model's folder carries, shipped or on the Hub
// ("faster-whisper-small").
std::string get_model_folder_name(std::string_view model_name);

// A shipped copy of any model, looked for where the packaged program keeps
// its data, then beside the executable (or in the build's resource folder).
std::optional<std::filesystem::path> find_bundled_model(std::string_view model_name);

// Present, for a size: shipped (tiny/base only) or with at least one cached
// snapshot. For a repository id: a cached snapshot that holds every file the
// runtime needs. For a folder: it holds them. Any other name: false.
bool is_whisper_model_downloaded(std::string_view model_name);

// Every size identifier with its presence.
std::map<std::string, bool> get_downloaded_models();

// A model in the Hub cache that is not one of the sizes (a transformers
// checkpoint such as openai/whisper-base, a fine-tune, another conversion).
struct CachedWhisperModel {
    std::string repo_id;  // the name to give whisper_model
    WhisperModelFormat format;
    std::filesystem::path folder;  // its snapshot
};
// Those whose snapshot of "main" (else of any revision) is complete, sorted
// by repository id. Only Whisper models: a transformers config.json must say
// model_type "whisper", a CTranslate2 one must carry Whisper's decoding ids.
std::vector<CachedWhisperModel> get_cached_hub_models();

}  // namespace tellwise
