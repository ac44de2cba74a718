#pragma once
// Fixture access for the Whisper runtime tests: the shared test model, the
// golden arrays and recordings, and small readers for their formats.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "whisper/whisper_types.h"

namespace tellwise::test {

struct NpyArray {
    std::vector<std::int64_t> shape;
    std::vector<float> data;
};

// float32 .npy of any shape (C order).
NpyArray read_npy_array(const std::filesystem::path& path);
// 16 kHz mono WAV, float32 or int16 PCM.
std::vector<float> read_wav(const std::filesystem::path& path);
nlohmann::json read_json(const std::filesystem::path& path);

std::filesystem::path whisper_dir();       // shared/whisper
std::filesystem::path tiny_model_dir();    // shared/whisper/models/tiny-test
std::filesystem::path golden_dir();        // shared/whisper/golden
std::filesystem::path silero_weights();    // build/bin/resources/models/silero_vad_v6.bin

// Options for a test model (no designated initialisers: they would leave
// later members unnamed).
WhisperModelOptions model_options(const std::string& compute_type, int threads = 1, const std::string& vad_model_path = {},
                                  const std::string& device = "cpu");

// GTEST_SKIP unless the file or folder exists.
#define TELLWISE_REQUIRE_FIXTURE(path)                                                   \
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << (path).string()

}  // namespace tellwise::test
