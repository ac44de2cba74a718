#pragma once
// Lays the shared tiny Whisper model out where the app looks for models,
// in the test's own temporary folders, and reads the golden recordings.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stt/whisper_stt.h"
#include "support/test_support.h"

namespace tellwise::test {

// HF_HOME/hub/models--Systran--faster-whisper-<size>/{blobs,refs/main,
// snapshots/<commit>} holding the tiny model, as the Hub client leaves it.
// Returns the snapshot folder.
std::filesystem::path lay_out_cached_model(const std::filesystem::path& hf_home, const std::string& size);

// <resource folder>/models/faster-whisper-<size> holding the tiny model.
std::filesystem::path lay_out_shipped_model(const std::filesystem::path& resource_dir, const std::string& size);

// 16 kHz mono float32 (or int16) WAV samples.
std::vector<float> read_wav_samples(const std::filesystem::path& path);

std::filesystem::path golden_dir();

// The tiny model as the "base" size in a Hub cache of its own, loaded in
// float32 (as the reference ran), shared by a whole test suite.
class LoadedTinyTranscriber {
public:
    // Null when the model fixture is missing (each test then skips).
    static std::unique_ptr<LoadedTinyTranscriber> create_if_available();
    WhisperSTT& stt() { return *stt_; }

private:
    LoadedTinyTranscriber();
    TempDir dir_;
    std::unique_ptr<WhisperSTT> stt_;
};
nlohmann::json read_json_file(const std::filesystem::path& path);

}  // namespace tellwise::test
