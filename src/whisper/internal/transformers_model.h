#pragma once
// A Whisper checkpoint in the transformers format, read as it is: the
// safetensors weights are indexed under the CTranslate2 variable names the
// rest of the runtime reads (q/k/v projections laid end to end, zeros for
// the key projection's absent bias) without copying any data, and the
// tokenizer and generation settings become the vocabulary and decoding
// configuration a converted CTranslate2 folder would carry, so both forms
// of the same weights decode alike.
#include <string>

#include "whisper/internal/model_config.h"
#include "whisper/internal/model_file.h"
#include "whisper/internal/model_sources.h"
#include "whisper/internal/vocabulary.h"

namespace tellwise::whisper {

struct TransformersModel {
    ModelFile weights;
    ModelConfig config;
    Vocabulary vocabulary;  // special tokens resolved
    std::string vocabulary_file;  // where it came from, for messages
};

// Throws WhisperError naming the file and the culprit: a missing or
// malformed file, absurd dimensions, a tensor that is missing or of the
// wrong shape or dtype, a tokenizer that disagrees with the vocabulary size,
// generation settings that disagree with the tokenizer.
TransformersModel read_transformers_model(const ModelSources& sources);

}  // namespace tellwise::whisper
