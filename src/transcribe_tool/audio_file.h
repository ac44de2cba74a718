#pragma once
// Audio files for the command-line tool: anything libsndfile reads (WAV
// including float WAV, FLAC, OGG/Vorbis, MP3), mixed down to mono and
// resampled to 16 kHz with libsoxr, read whole (read_16k_mono) or piece by
// piece (AudioFileSource: hours of audio in flat memory).
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "whisper/transcription.h"

namespace tellwise {

class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioFile {
public:
    static constexpr int TARGET_RATE = 16000;
    // Rates outside these are refused: below, a header's rate turns a small
    // file into days of audio; above, no recorder writes them.
    static constexpr int MIN_RATE = 1000;
    static constexpr int MAX_RATE = 384000;
    // The longest audio read, in seconds at 16 kHz (a day).
    static constexpr long long MAX_SECONDS = 24LL * 3600;

    // 16 kHz mono float32 samples. Throws AudioFileError naming the file.
    static std::vector<float> read_16k_mono(const std::filesystem::path& path);

    // Mono `samples` at `rate` -> 16 kHz (high quality).
    static std::vector<float> resample(const std::vector<float>& samples, double rate);
};

// A file as 16 kHz mono, decoded and resampled a block at a time (the same
// samples read_16k_mono gives). Throws AudioFileError naming the file: when
// it cannot be opened or read, for a sample rate outside MIN_RATE to
// MAX_RATE, or once it passes MAX_SECONDS.
class AudioFileSource final : public AudioSource {
public:
    explicit AudioFileSource(const std::filesystem::path& path);
    ~AudioFileSource() override;
    AudioFileSource(const AudioFileSource&) = delete;
    AudioFileSource& operator=(const AudioFileSource&) = delete;

    void rewind() override;
    std::size_t read(std::span<float> out) override;

    // What the header says, before resampling.
    int file_rate() const;
    int file_channels() const;
    // The 16 kHz samples the header's length comes to (0 when it states
    // none), give or take the resampler's few.
    std::size_t expected_samples() const;

private:
    struct Reader;
    std::filesystem::path path_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace tellwise
