#include "whisper/internal/feature_extractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace tellwise::whisper {
namespace {

// Slaney-style mel scale (librosa htk=False).
double hz_from_mel(double m) {
    constexpr double F_SP = 200.0 / 3.0;
    constexpr double MIN_LOG_MEL = 15.0;
    if (m < MIN_LOG_MEL) return F_SP * m;
    return 1000.0 * std::exp(std::log(6.4) / 27.0 * (m - MIN_LOG_MEL));
}

std::vector<float> mel_filters(int n_mels) {
    constexpr double MAX_MEL = 45.245640471924965;  // mel of 8000 Hz
    std::vector<double> f(static_cast<std::size_t>(n_mels) + 2);
    for (int j = 0; j < n_mels + 2; ++j) f[j] = hz_from_mel(MAX_MEL * j / (n_mels + 1));
    std::vector<float> out(static_cast<std::size_t>(n_mels) * FeatureExtractor::N_BINS);
    for (int i = 0; i < n_mels; ++i) {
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
    if (n == 1) return 0;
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
    // The audio plus 160 zeros, reflect-padded by 200 on both sides.
    const long long n = static_cast<long long>(audio.size()) + HOP;
    auto sample = [&](long long i) -> float {  // i indexes the unpadded (audio + zeros) signal
        const std::size_t j = reflect_index(i, n);
        return j < audio.size() ? audio[j] : 0.0f;
    };
    const long long padded = n + N_FFT;
    const int n_frames = static_cast<int>(1 + (padded - N_FFT) / HOP);
    const int T = n_frames - 1;  // the last STFT frame is dropped
    std::vector<float> mel(static_cast<std::size_t>(n_mels_) * T);

    std::vector<float> log_spec(static_cast<std::size_t>(n_mels_) * T);
    float max_log = -std::numeric_limits<float>::infinity();
#pragma omp parallel
    {
        std::vector<std::complex<double>> in(N_FFT), out(N_FFT);
        std::vector<float> power(N_BINS);
        float local_max = -std::numeric_limits<float>::infinity();
#pragma omp for
        for (int t = 0; t < T; ++t) {
            const long long start = static_cast<long long>(t) * HOP - N_FFT / 2;
            for (int j = 0; j < N_FFT; ++j) in[j] = static_cast<double>(sample(start + j) * window_[j]);
            fft_.forward(in.data(), out.data());
            for (int k = 0; k < N_BINS; ++k) {
                const std::complex<float> c(static_cast<float>(out[k].real()), static_cast<float>(out[k].imag()));
                const float mag = std::abs(c);
                power[k] = mag * mag;
            }
            for (int i = 0; i < n_mels_; ++i) {
                const float* f = filters_.data() + static_cast<std::size_t>(i) * N_BINS;
                float acc = 0.0f;
                for (int k = first_bin_[i]; k <= last_bin_[i]; ++k) acc += f[k] * power[k];
                const float l = std::log10(std::max(acc, 1e-10f));
                log_spec[static_cast<std::size_t>(i) * T + t] = l;
                local_max = std::max(local_max, l);
            }
        }
#pragma omp critical
        max_log = std::max(max_log, local_max);
    }
    const float floor = max_log - 8.0f;
    for (std::size_t i = 0; i < log_spec.size(); ++i) mel[i] = (std::max(log_spec[i], floor) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace tellwise::whisper
