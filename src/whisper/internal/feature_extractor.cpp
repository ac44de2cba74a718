/*
 * Computes log-mel features by windowing reflect-padded audio, transforming each frame with the
 * FFT and summing its power through triangular mel filters. The constructor builds the window, the
 * filters and their non-zero ranges; the const methods then only read them. compute handles a
 * whole signal in one go. A caller working in pieces takes sample_range, passes those samples to
 * log_mel, and calls normalise once the largest of the returned maxima is known.
 */
#include "whisper/internal/feature_extractor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace tellwise::whisper {
namespace {

// Slaney-style mel scale (librosa htk=False).
double hz_from_mel(double m) {
    // Linear up to 15 mel, then logarithmic, with 27 mels per factor of 6.4; both branches give
    // 1000 Hz at 15, so the scale has no jump.
    constexpr double F_SP = 200.0 / 3.0;
    constexpr double MIN_LOG_MEL = 15.0;
    if (m < MIN_LOG_MEL) return F_SP * m;
    return 1000.0 * std::exp(std::log(6.4) / 27.0 * (m - MIN_LOG_MEL));
}

std::vector<float> mel_filters(int n_mels) {
    constexpr double MAX_MEL = 45.245640471924965;  // mel of 8000 Hz
    std::vector<double> f(static_cast<std::size_t>(n_mels) + 2);
    // Neighbouring filters share these edges: filter i rises from f[i], peaks at f[i + 1] and
    // falls to zero at f[i + 2].
    for (int j = 0; j < n_mels + 2; ++j) f[j] = hz_from_mel(MAX_MEL * j / (n_mels + 1));
    std::vector<float> out(static_cast<std::size_t>(n_mels) * FeatureExtractor::N_BINS);
    for (int i = 0; i < n_mels; ++i) {
        // Scales each triangle to unit area over Hz, so wide high-frequency filters do not
        // outweigh narrow ones.
        const double enorm = 2.0 / (f[i + 2] - f[i]);
        for (int k = 0; k < FeatureExtractor::N_BINS; ++k) {
            const double hz = k * static_cast<double>(FeatureExtractor::SAMPLE_RATE) / FeatureExtractor::N_FFT;
            const double lower = (hz - f[i]) / (f[i + 1] - f[i]);
            const double upper = (f[i + 2] - hz) / (f[i + 2] - f[i + 1]);
            out[static_cast<std::size_t>(i) * FeatureExtractor::N_BINS + k] =
                static_cast<float>(std::max(0.0, std::min(lower, upper)) * enorm);
        }
    }
    return out;
}

// numpy.pad(mode="reflect") index: mirror without repeating the edge,
// bouncing back and forth for pads longer than the signal.
std::size_t reflect_index(long long i, long long n) {
    // The period below would be zero here, and the modulo undefined.
    if (n == 1) return 0;
    // With n = 5 the period is 8: index -2 becomes 6 and reads sample 2, and index 5 reads sample
    // 3.
    const long long period = 2 * (n - 1);
    long long r = i % period;
    if (r < 0) r += period;
    return static_cast<std::size_t>(r < n ? r : period - r);
}

}  // namespace

FeatureExtractor::FeatureExtractor(int n_mels) : n_mels_(n_mels), fft_(N_FFT) {
    window_.resize(N_FFT);
    for (int n = 0; n < N_FFT; ++n)
        window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / N_FFT));
    filters_ = mel_filters(n_mels);
    first_bin_.assign(static_cast<std::size_t>(n_mels), 0);
    // A filter that covers no bin keeps the range 0 to -1, so log_mel's sum over it is empty.
    last_bin_.assign(static_cast<std::size_t>(n_mels), -1);
    for (int i = 0; i < n_mels; ++i) {
        for (int k = 0; k < N_BINS; ++k)
            if (filters_[static_cast<std::size_t>(i) * N_BINS + k] != 0.0f) {
                if (last_bin_[i] < 0) first_bin_[i] = k;
                last_bin_[i] = k;
            }
    }
}

std::vector<float> FeatureExtractor::compute(std::span<const float> audio) const {
    const long long length = static_cast<long long>(audio.size());
    const int T = frame_count(audio.size());  // the last STFT frame is dropped
    std::vector<float> mel(static_cast<std::size_t>(n_mels_) * T);
    const float max_log = log_mel(audio, 0, length, 0, T, mel.data());
    normalise(mel, max_log);
    return mel;
}

std::pair<long long, long long> FeatureExtractor::sample_range(long long length, int frame, int count) {
    // Short audio reflects back and forth: take all of it.
    if (length < 2 * N_FFT) return {0, length};
    const long long first = static_cast<long long>(frame) * HOP - N_FFT / 2;
    const long long last = static_cast<long long>(frame + count - 1) * HOP + N_FFT / 2;
    // Before the start the signal is mirrored: -i reads sample i.
    const long long hi = first < 0 ? std::max(last, static_cast<long long>(-first) + 1) : last;
    // Mirroring at the end needs no extra samples: the last frame reads at most index length +
    // 199, which folds back to length + 119, inside the appended zeros. At the start, frame 0
    // alone reaches back to -200 and so needs samples 0 to 200.
    return {std::max(0LL, first), std::min(length, hi)};
}

float FeatureExtractor::log_mel(std::span<const float> piece, long long offset, long long length, int frame, int count,
                                float* out) const {
    // The audio plus 160 zeros, reflect-padded by 200 on both sides.
    const long long n = length + HOP;
    const long long piece_end = offset + static_cast<long long>(piece.size());
    std::atomic<bool> outside{false};
    auto sample = [&](long long i) -> float {  // i indexes the unpadded (audio + zeros) signal
        const auto j = static_cast<long long>(reflect_index(i, n));
        if (j >= length) return 0.0f;
        if (j < offset || j >= piece_end) {
            // An exception must not leave an OpenMP region, so the threads only set this flag and
            // the throw waits until they have joined.
            outside.store(true, std::memory_order_relaxed);
            return 0.0f;
        }
        return piece[static_cast<std::size_t>(j - offset)];
    };
    float max_log = -std::numeric_limits<float>::infinity();
#pragma omp parallel
    {
        std::vector<std::complex<double>> in(N_FFT), spectrum(N_FFT);
        std::vector<float> power(N_BINS);
        float local_max = -std::numeric_limits<float>::infinity();
#pragma omp for
        for (int c = 0; c < count; ++c) {
            const long long start = static_cast<long long>(frame + c) * HOP - N_FFT / 2;
            for (int j = 0; j < N_FFT; ++j) in[j] = static_cast<double>(sample(start + j) * window_[j]);
            fft_.forward(in.data(), spectrum.data());
            for (int k = 0; k < N_BINS; ++k) {
                const std::complex<float> v(static_cast<float>(spectrum[k].real()),
                                            static_cast<float>(spectrum[k].imag()));
                const float mag = std::abs(v);
                power[k] = mag * mag;
            }
            for (int i = 0; i < n_mels_; ++i) {
                const float* f = filters_.data() + static_cast<std::size_t>(i) * N_BINS;
                float acc = 0.0f;
                for (int k = first_bin_[i]; k <= last_bin_[i]; ++k) acc += f[k] * power[k];
                const float l = std::log10(std::max(acc, 1e-10f));
                // Each frame owns column c of every mel row, so threads never write the same
                // element.
                out[static_cast<std::size_t>(i) * count + c] = l;
                local_max = std::max(local_max, l);
            }
        }
#pragma omp critical
        max_log = std::max(max_log, local_max);
    }
    // A caller's slip, never the audio's: a wrong feature would pass unseen.
    if (outside) throw std::logic_error("log_mel: a frame reads a sample outside the piece it was given");
    return max_log;
}

void FeatureExtractor::normalise(std::span<float> values, float max_log) {
    // The maximum must be that of the whole signal, or pieces would get different floors. With a
    // maximum of 0.5 the floor is -7.5, so a silent -10 becomes -0.875 and the peak 1.125.
    const float floor = max_log - 8.0f;
    for (float& v : values) v = (std::max(v, floor) + 4.0f) / 4.0f;
}

}  // namespace tellwise::whisper
