/*
 * Works out which of two model layouts a folder holds and opens that layout's files as ByteSource
 * objects. from_folder probes for file names in a fixed order, and the first weights file found
 * decides the format. For a sharded checkpoint it passes the opened index to
 * safetensors_shard_names, then opens the returned names in the order given. Anything that rules
 * the folder out is thrown as a WhisperError.
 */
#include "whisper/internal/model_sources.h"

#include <algorithm>

#include <fmt/format.h>

#include "whisper/internal/json_source.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

std::vector<std::string> safetensors_shard_names(const ByteSource& index) {
    const nlohmann::json j = parse_json(index);
    // The order of the tests matters: operator[] on a const json must not be given a key that is
    // absent, so contains() comes first.
    if (!j.is_object() || !j.contains("weight_map") || !j["weight_map"].is_object())
        throw WhisperError(fmt::format("{}: expected a JSON object with a 'weight_map' object", index.name()));
    std::vector<std::string> names;
    // nlohmann::json keeps object keys sorted, so tensors are visited by name.
    for (const auto& [tensor, file] : j["weight_map"].items()) {
        if (!file.is_string())
            throw WhisperError(fmt::format("{}: the file of tensor '{}' is not a string", index.name(), tensor));
        const std::string name = file.get<std::string>();
        // Only files of the folder itself: the index must not lead the
        // loader anywhere else.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
            name.find('\0') != std::string::npos)
            throw WhisperError(fmt::format("{}: tensor '{}' names the file \"{}\", which is not a plain file name",
                                           index.name(), tensor, name));
        // Many tensors share a shard: a in s1, b in s2 and c in s1 give [s1, s2].
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // An empty 'weight_map' object passes the check above and is stopped here.
    if (names.empty()) throw WhisperError(fmt::format("{}: 'weight_map' names no files", index.name()));
    return names;
}

ModelSources ModelSources::from_folder(const std::filesystem::path& folder) {
    ModelSources s;
    s.folder = folder.string();
    // With an error code these filesystem queries return false instead of throwing, so a path that
    // cannot be examined counts as absent.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw WhisperError(fmt::format("{}: model folder not found", folder.string()));
    auto has = [&](const char* name) { return std::filesystem::exists(folder / name, ec); };
    auto optional = [&](const char* name, std::optional<ByteSource>& out) {
        if (has(name)) out = ByteSource::open_file(folder / name);
    };
    optional("config.json", s.config);
    optional("preprocessor_config.json", s.preprocessor_config);

    // Returning from this branch keeps the default CTRANSLATE2 format and leaves safetensors files
    // beside model.bin unopened.
    if (has("model.bin")) {
        s.model_bin = ByteSource::open_file(folder / "model.bin");
        optional("vocabulary.json", s.vocabulary_json);
        if (!s.vocabulary_json) optional("vocabulary.txt", s.vocabulary_txt);
        return s;
    }
    // Tested before model.safetensors, so the shards win when a folder has both.
    if (has("model.safetensors.index.json")) {
        s.format = Format::TRANSFORMERS;
        s.safetensors_index = ByteSource::open_file(folder / "model.safetensors.index.json");
        for (const auto& name : safetensors_shard_names(*s.safetensors_index)) {
            // A directory bearing a shard's name counts as missing too.
            if (!std::filesystem::is_regular_file(folder / name, ec))
                throw WhisperError(fmt::format("{}: {} is listed in model.safetensors.index.json but missing",
                                               folder.string(), name));
            s.safetensors.push_back(ByteSource::open_file(folder / name));
        }
    } else if (has("model.safetensors")) {
        s.format = Format::TRANSFORMERS;
        s.safetensors.push_back(ByteSource::open_file(folder / "model.safetensors"));
    } else if (has("pytorch_model.bin")) {
        // A pickle runs code when it is read; this runtime reads safetensors only.
        throw WhisperError(fmt::format(
            "{}: model.bin is missing, and pytorch_model.bin (a PyTorch pickle) is not read: convert the checkpoint "
            "to model.safetensors",
            folder.string()));
    } else {
        throw WhisperError(fmt::format(
            "{}: model.bin is missing (a CTranslate2 model), and so is model.safetensors (a transformers checkpoint)",
            folder.string()));
    }
    // Reached only for transformers checkpoints. tokenizer.json does not suppress vocab.json,
    // unlike the vocabulary pair above: whichever exist are all opened.
    optional("generation_config.json", s.generation_config);
    optional("tokenizer.json", s.tokenizer_json);
    optional("vocab.json", s.vocab_json);
    optional("added_tokens.json", s.added_tokens_json);
    return s;
}

}  // namespace tellwise::whisper
