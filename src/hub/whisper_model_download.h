#pragma once
// Whisper models on the Hub: one repository per size, Systran's conversion
// to the model-folder format our runtime reads ("Systran/faster-whisper-base").
//
//   // the folder of "small", fetching it into the Hub cache when needed
//   auto folder = tellwise::download_whisper_model("small");
//   // only what the cache holds; throws HubError (text: local_files_only)
//   auto cached = tellwise::download_whisper_model("small", {.local_files_only = true});
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tellwise {

inline constexpr const char* WHISPER_REPO_OWNER = "Systran";
inline constexpr std::array<const char*, 5> WHISPER_MODEL_SIZES = {"tiny", "base", "small", "medium", "large-v3"};

bool is_whisper_model_size(std::string_view name);
// "Systran/faster-whisper-<size>"; also the name of a shipped model folder
// after the '/'.
std::string whisper_repo_id(std::string_view size);
std::string whisper_repo_name(std::string_view size);

struct WhisperDownloadOptions {
    bool local_files_only = false;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The model folder for a size name, the path of an existing folder (returned
// as it is) or a repository id ("owner/name"). A size name always means the
// Hub's model, even where a folder of that name exists ("./base" names it). Throws HubError; for a
// name that is none of these, HubError NOT_FOUND naming the valid sizes.
std::filesystem::path download_whisper_model(std::string_view size_or_id, const WhisperDownloadOptions& options = {});

}  // namespace tellwise
