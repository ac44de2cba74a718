#pragma once
// A Whisper model folder with random weights and a synthetic vocabulary of
// the real layout (byte tokens, filler text tokens, the special tokens,
// 1501 timestamps), for benchmarks, tests and fuzzing.
#include <cstdint>
#include <filesystem>
#include <string>

#include "whisper/testing/model_writer.h"

namespace tellwise::whisper {

struct RandomModelSpec {
    int n_mels = 80;
    int d_model = 64;
    int heads = 2;
    int encoder_layers = 1;
    int decoder_layers = 1;
    int n_text_ctx = 448;
    int text_tokens = 300;  // ordinary tokens before <|endoftext|> (50256 for real vocabularies)
    int languages = 3;      // 99 for real multilingual vocabularies
    bool multilingual = true;
    DType weights = DType::FLOAT32;  // how linear/conv/embedding weights are stored
    DType others = DType::FLOAT32;   // biases, norms, positions
    unsigned seed = 1;

    static RandomModelSpec preset(const std::string& name);  // "tiny", "base", "small"
    int vocabulary_size() const;
};

// The variables of model.bin (not yet written), so a test can change some.
ModelWriter random_model_variables(const RandomModelSpec& spec);
// Writes model.bin, vocabulary.json, config.json and preprocessor_config.json.
void write_random_model(const std::filesystem::path& folder, const RandomModelSpec& spec);
// Only the vocabulary (as vocabulary.json text) and config.json text.
std::string random_vocabulary_json(const RandomModelSpec& spec);
std::string random_config_json(const RandomModelSpec& spec);

}  // namespace tellwise::whisper
