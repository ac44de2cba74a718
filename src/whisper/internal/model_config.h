#pragma once
// config.json (decoding configuration) and preprocessor_config.json
// (feature settings) of a model folder. Both are optional: a missing file
// gives the defaults of the reference converter.
#include <optional>
#include <utility>
#include <vector>

#include "whisper/internal/byte_source.h"

namespace tellwise::whisper {

class ModelConfig {
public:
    // Throws WhisperError naming the file and key when a present file is not
    // valid JSON or a key has the wrong type.
    void read_config(const ByteSource& source);
    void read_preprocessor_config(const ByteSource& source);

    std::vector<int> suppress_ids;
    std::vector<int> suppress_ids_begin;
    bool has_suppress_ids_begin = false;
    std::vector<int> lang_ids;
    // Cross-attention heads [layer, head] that follow the alignment (for
    // word timings); empty when the folder does not say.
    std::vector<std::pair<int, int>> alignment_heads;
    float layer_norm_epsilon = 1e-5f;

    int feature_size = 80;  // mel bins
    int sampling_rate = 16000;
    int hop_length = 160;
    int chunk_length = 30;
    int n_fft = 400;
};

}  // namespace tellwise::whisper
