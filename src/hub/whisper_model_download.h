#pragma once
// Whisper models by name: a size ("base": Systran's CTranslate2 conversion,
// "Systran/faster-whisper-base"), any Hub repository that holds a Whisper
// model in the CTranslate2 or the transformers format ("openai/whisper-base",
// a fine-tune), or a model folder on this computer.
//
//   // the folder of "small", fetching it into the Hub cache when needed
//   auto folder = tellwise::download_whisper_model("small");
//   // a transformers checkpoint: only the files the runtime reads are fetched
//   auto hf = tellwise::download_whisper_model("openai/whisper-tiny");
//   // only what the cache holds; throws HubError (text: local_files_only)
//   auto cached = tellwise::download_whisper_model("small", {.local_files_only = true});
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

inline constexpr const char* WHISPER_REPO_OWNER = "Systran";
inline constexpr std::array<const char*, 5> WHISPER_MODEL_SIZES = {"tiny", "base", "small", "medium", "large-v3"};

bool is_whisper_model_size(std::string_view name);
// "Systran/faster-whisper-<size>"; also the name of a shipped model folder
// after the '/'.
std::string whisper_repo_id(std::string_view size);
std::string whisper_repo_name(std::string_view size);

// What a model name means. A size name always means the Hub's model, even
// where a folder of that name exists ("./base" names the folder); an existing
// folder wins over a repository id of the same spelling.
struct WhisperModelReference {
    enum class Kind { SIZE, REPOSITORY, FOLDER };
    Kind kind = Kind::SIZE;
    std::string repo_id;           // SIZE and REPOSITORY
    std::filesystem::path folder;  // FOLDER
};
// Throws HubError NOT_FOUND naming the value and what is accepted (the sizes,
// owner/name, a folder) when it is none of these.
WhisperModelReference parse_whisper_model_name(std::string_view name);

// The two folder layouts the runtime reads.
enum class WhisperModelFormat {
    CTRANSLATE2,   // model.bin, config.json, vocabulary.*
    TRANSFORMERS,  // config.json, model.safetensors (or shards + index), tokenizer
};

// The files to fetch from a repository's listing: for CTranslate2 what the
// runtime reads; for transformers the configuration, tokenizer and
// safetensors weights, never the PyTorch, TensorFlow, Flax or ONNX copies.
// Throws HubError NOT_FOUND, naming the repository and what it lacks, when it
// holds no model of either layout.
std::vector<std::string> select_whisper_model_files(std::string_view repo_id, const std::vector<std::string>& listing);

// The layout of a folder holding every file the runtime needs (for sharded
// weights every shard the index names), else nullopt.
std::optional<WhisperModelFormat> complete_whisper_model_format(const std::filesystem::path& folder);

struct WhisperDownloadOptions {
    bool local_files_only = false;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The model folder for a name (parse_whisper_model_name): a folder is
// returned as it is; a size or repository comes from the Hub cache, fetched
// first unless local_files_only. Throws HubError.
std::filesystem::path download_whisper_model(std::string_view name, const WhisperDownloadOptions& options = {});

}  // namespace tellwise
