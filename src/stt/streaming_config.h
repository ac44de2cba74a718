#pragma once
#include <cstddef>

namespace tellwise {

// Live transcription in chunks of about chunk_duration_sec that overlap by
// overlap_sec; a chunk shorter than min_chunk_sec waits for more audio.
struct StreamingConfig {
    float chunk_duration_sec = 12.0f;
    float overlap_sec = 3.0f;
    int sample_rate = 16000;
    float min_chunk_sec = 6.0f;

    // Whole samples, truncated: 192000, 48000 and 96000 with the defaults.
    std::size_t chunk_samples() const { return samples(chunk_duration_sec); }
    std::size_t overlap_samples() const { return samples(overlap_sec); }
    std::size_t min_chunk_samples() const { return samples(min_chunk_sec); }

private:
    std::size_t samples(float seconds) const {
        const double n = static_cast<double>(seconds) * sample_rate;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
};

}  // namespace tellwise
