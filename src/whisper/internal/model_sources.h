#pragma once
// The files of a model folder, from disk or (for the fuzz target and the
// tests) from memory. Absent optional files stay empty. Two layouts are
// read: the CTranslate2 model folder (model.bin, config.json, vocabulary,
// preprocessor_config.json) and the transformers checkpoint (config.json,
// generation_config.json, model.safetensors or its shards, tokenizer.json
// or vocab.json + added_tokens.json, preprocessor_config.json).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "whisper/internal/byte_source.h"

namespace tellwise::whisper {

struct ModelSources {
    enum class Format { CTRANSLATE2, TRANSFORMERS };
    Format format = Format::CTRANSLATE2;
    std::string folder;  // for messages

    // Both layouts.
    std::optional<ByteSource> config;
    std::optional<ByteSource> preprocessor_config;

    // CTranslate2.
    std::optional<ByteSource> model_bin;
    std::optional<ByteSource> vocabulary_json;
    std::optional<ByteSource> vocabulary_txt;

    // transformers.
    std::vector<ByteSource> safetensors;  // model.safetensors, or the shards the index names
    std::optional<ByteSource> safetensors_index;
    std::optional<ByteSource> generation_config;
    std::optional<ByteSource> tokenizer_json;
    std::optional<ByteSource> vocab_json;
    std::optional<ByteSource> added_tokens_json;

    // The layout is told by the files present: model.bin means CTranslate2
    // (as it always has), else model.safetensors or
    // model.safetensors.index.json means transformers. Throws WhisperError
    // when neither is there or a listed shard is missing.
    static ModelSources from_folder(const std::filesystem::path& folder);
};

// The shard file names model.safetensors.index.json lists, each once, in
// order of first mention. Throws WhisperError for a malformed index or a
// name that is not a plain file name inside the folder ("../x", "a/b").
std::vector<std::string> safetensors_shard_names(const ByteSource& index);

}  // namespace tellwise::whisper
