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

// Present: shipped (tiny/base only) or with at least one cached snapshot.
bool is_whisper_model_downloaded(std::string_view model_name);

// Every model identifier with its presence.
std::map<std::string, bool> get_downloaded_models();

}  // namespace tellwise
