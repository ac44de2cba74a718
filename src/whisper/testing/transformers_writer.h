#pragma once
// Writes small Whisper checkpoints in the transformers format (safetensors,
// config.json, generation_config.json, a tokenizer) from the random models
// of random_model.h, for the tests and the fuzzer's seeds.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "whisper/testing/model_writer.h"
#include "whisper/testing/random_model.h"

namespace tellwise::whisper {

struct SafetensorsTensor {
    std::string dtype;  // "F32", "F16", ...
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> data;
};

// The bytes of a safetensors file holding `tensors` in name order.
std::vector<std::uint8_t> safetensors_bytes(const std::map<std::string, SafetensorsTensor>& tensors);

struct TransformersLayout {
    bool half = false;            // F16 tensors instead of F32
    bool tokenizer_json = true;   // else vocab.json + added_tokens.json
    int shards = 1;               // > 1: model-0000i-of-0000n.safetensors + model.safetensors.index.json
    bool generation_config = true;
    bool timestamps_in_tokenizer = true;  // older checkpoints leave them out
};

// The files of a transformers checkpoint with the weights of `spec`, by
// file name. The key projections' biases (which the format does not have)
// are zero in `same_weights`: the random model's variables as a CTranslate2
// model.bin would hold the same checkpoint.
struct TransformersFiles {
    std::map<std::string, std::vector<std::uint8_t>> files;
    ModelWriter same_weights;
};
TransformersFiles random_transformers_files(const RandomModelSpec& spec, const TransformersLayout& layout = {});
void write_random_transformers_model(const std::filesystem::path& folder, const RandomModelSpec& spec,
                                     const TransformersLayout& layout = {});

}  // namespace tellwise::whisper
