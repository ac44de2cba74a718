/*
 * Copies the tiny model into a Hub cache layout or an app resource folder, decodes WAV recordings
 * to floats, and builds a transcriber that is loaded once and then reused. The layout functions
 * only touch the file system, so they have to run before a transcriber looks for its model.
 * LoadedTinyTranscriber keeps that order itself: it points the environment at a cache of its own,
 * fills it and loads at once.
 */
#include "stt_fixtures.h"

#include <cstring>
#include <stdexcept>

#include "loopback_hub.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {

fs::path lay_out_cached_model(const fs::path& hf_home, const std::string& size) {
    const std::string commit = "0123456789abcdef0123456789abcdef" + std::string("01234567");
    const fs::path repo = hf_home / "hub" / ("models--Systran--faster-whisper-" + size);
    const fs::path snapshot = repo / "snapshots" / commit;
    fs::create_directories(snapshot);
    fs::create_directories(repo / "blobs");
    int n = 0;
    for (const auto& entry : fs::directory_iterator(tiny_test_model_dir())) {
        const std::string etag = "blob" + std::to_string(n++) + "0000000000000000000000000000000000000";
        // copy_file throws when the target exists, so each size can be laid out only once per
        // hf_home.
        fs::copy_file(entry.path(), repo / "blobs" / etag);
        // The target is relative to the snapshot folder: two steps up lead to the repository
        // folder, which holds blobs.
        fs::create_symlink(fs::path("../../blobs") / etag, snapshot / entry.path().filename());
    }
    write_file(repo / "refs" / "main", commit);
    return snapshot;
}

fs::path lay_out_shipped_model(const fs::path& resource_dir, const std::string& size) {
    const fs::path folder = resource_dir / "models" / ("faster-whisper-" + size);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(tiny_test_model_dir()))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    return folder;
}

std::vector<float> read_wav_samples(const fs::path& path) {
    const std::string raw = read_file(path);
    if (raw.size() < 12 || raw.compare(0, 4, "RIFF") != 0 || raw.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAV file: " + path.string());
    std::uint16_t format = 0, bits = 0;
    // fmt has to come before data; otherwise format and bits are still 0 and the data is refused.
    for (std::size_t pos = 12; pos + 8 <= raw.size();) {
        std::uint32_t size;
        std::memcpy(&size, raw.data() + pos + 4, 4);
        const std::string id = raw.substr(pos, 4);
        const char* body = raw.data() + pos + 8;
        if (id == "fmt ") {
            std::memcpy(&format, body, 2);
            std::memcpy(&bits, body + 14, 2);
        } else if (id == "data") {
            std::vector<float> samples;
            if (format == 3 && bits == 32) {
                samples.resize(size / 4);
                std::memcpy(samples.data(), body, samples.size() * 4);
            } else if (format == 1 && bits == 16) {
                for (std::uint32_t i = 0; i + 1 < size; i += 2) {
                    std::int16_t v;
                    std::memcpy(&v, body + i, 2);
                    // Scales to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
                    samples.push_back(v / 32768.0f);
                }
            } else {
                throw std::runtime_error("unsupported WAV format: " + path.string());
            }
            return samples;
        }
        // Chunks are padded to an even length, so a 5-byte body moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk: " + path.string());
}

fs::path golden_dir() {
    return shared_dir() / "whisper" / "golden";
}

LoadedTinyTranscriber::LoadedTinyTranscriber() {
    // This is a local, so the model must be loaded before the constructor returns, not on the
    // first transcription.
    ScopedEnv env{{"HF_HOME", (dir_.path() / "hf").string()}, {"HF_ENDPOINT", unreachable_endpoint()}};
    lay_out_cached_model(dir_.path() / "hf", "base");
    WhisperConfig config;
    config.compute_type = "float32";
    stt_ = std::make_unique<WhisperSTT>(config);
    stt_->load_model();
}

std::unique_ptr<LoadedTinyTranscriber> LoadedTinyTranscriber::create_if_available() {
    if (!fs::is_directory(tiny_test_model_dir())) return nullptr;
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<LoadedTinyTranscriber>(new LoadedTinyTranscriber);
}

nlohmann::json read_json_file(const fs::path& path) {
    return nlohmann::json::parse(read_file(path));
}

}  // namespace tellwise::test
