#pragma once
// Speech chunks from per-window speech probabilities (hysteresis between
// threshold and threshold - 0.15, minimum silence, padding), and the map
// from times in the collected speech back to times in the original audio.
#include <cstdint>
#include <span>
#include <vector>

namespace tellwise::whisper {

struct SpeechChunk {
    std::int64_t start = 0;  // samples, end exclusive
    std::int64_t end = 0;
};

struct VadParameters {
    float threshold = 0.5f;
    int min_silence_duration_ms = 600;
    int speech_pad_ms = 200;
};

std::vector<SpeechChunk> get_speech_timestamps(std::span<const float> probs, std::int64_t n_samples,
                                               const VadParameters& params, int window = 512,
                                               int sample_rate = 16000);

// The samples of every chunk, end to end.
std::vector<float> collect_chunks(std::span<const float> audio, const std::vector<SpeechChunk>& chunks);

class SpeechTimestampsMap {
public:
    SpeechTimestampsMap(const std::vector<SpeechChunk>& chunks, int sample_rate = 16000);
    // A time in the collected audio -> the original audio, rounded to 0.01 s.
    double original_time(double time, bool is_end) const;

private:
    int sample_rate_;
    std::vector<std::int64_t> chunk_end_;  // end of each chunk in collected samples
    std::vector<double> silence_before_;   // seconds removed before each chunk
};

// Python's round(x, 2): the decimal nearest to the exact binary value,
// ties to even.
double round2(double x);

}  // namespace tellwise::whisper
