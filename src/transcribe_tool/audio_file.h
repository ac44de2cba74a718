#pragma once
// Audio files for the command-line tool: anything libsndfile reads (WAV
// including float WAV, FLAC, OGG/Vorbis, MP3), mixed down to mono and
// resampled to 16 kHz with libsoxr.
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tellwise {

class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioFile {
public:
    static constexpr int TARGET_RATE = 16000;

    // 16 kHz mono float32 samples. Throws AudioFileError naming the file.
    static std::vector<float> read_16k_mono(const std::filesystem::path& path);

    // Mono `samples` at `rate` -> 16 kHz (high quality).
    static std::vector<float> resample(const std::vector<float>& samples, double rate);
};

}  // namespace tellwise
