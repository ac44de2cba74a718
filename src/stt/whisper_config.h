#pragma once
#include <string>

#include "stt/whisper_model_size.h"

namespace tellwise {

// How a WhisperSTT loads and runs its model.
struct WhisperConfig {
    WhisperModelSize model_size = WhisperModelSize::BASE;
    // A Hub repository id ("openai/whisper-base") or a model folder, loaded
    // instead of model_size; empty: the size.
    std::string model;
    std::string device = "cpu";
    std::string compute_type = "int8";
    std::string language;  // empty: detect
    std::string task = "transcribe";
    int beam_size = 5;
    bool vad_filter = true;
    // The first load looks only in the local cache; a model that is not
    // there is then downloaded.
    bool local_files_only = true;
};

}  // namespace tellwise
