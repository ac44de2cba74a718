#pragma once
// Log-mel features of 16 kHz audio: 400-sample periodic Hann window, hop
// 160, centre padding by reflection, Slaney mel filterbank, log10 clamped
// to 8 below the maximum of the whole audio, scaled to (x + 4) / 4.
// Each frame reads only 400 samples, so long audio can be computed in
// pieces (log_mel) once the maximum of the whole is known (normalise).
#include <span>
#include <utility>
#include <vector>

#include "whisper/internal/fft.h"

namespace tellwise::whisper {

class FeatureExtractor {
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int N_FFT = 400;
    static constexpr int HOP = 160;
    static constexpr int N_BINS = N_FFT / 2 + 1;

    explicit FeatureExtractor(int n_mels);

    int n_mels() const { return n_mels_; }
    // Frame count of `samples` samples: samples / 160 + 1.
    static int frame_count(std::size_t samples) { return static_cast<int>(samples / HOP) + 1; }

    // Features [n_mels, T] (mel-major) for the whole audio.
    std::vector<float> compute(std::span<const float> audio) const;

    // The samples [first, last) of a `length`-sample signal that frames
    // [frame, frame + count) read.
    static std::pair<long long, long long> sample_range(long long length, int frame, int count);
    // log10 of the mel power of frames [frame, frame + count) of a
    // `length`-sample signal, of which `piece` holds the samples from
    // `offset` on (at least sample_range of those frames), into `out`
    // [n_mels, count]. Returns their maximum.
    float log_mel(std::span<const float> piece, long long offset, long long length, int frame, int count,
                  float* out) const;
    // The features from log_mel values, given the maximum over the whole
    // audio.
    static void normalise(std::span<float> values, float max_log);

    const std::vector<float>& filters() const { return filters_; }  // [n_mels, 201]

private:
    int n_mels_;
    std::vector<float> window_;
    std::vector<float> filters_;
    // Non-zero range of each filter row, so the product skips the zeros.
    std::vector<int> first_bin_, last_bin_;
    Fft fft_;
};

}  // namespace tellwise::whisper
