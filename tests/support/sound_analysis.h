#pragma once
// Measures of recorded sound for the tests that play into the virtual
// microphone and record it back.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace tellwise::test {

inline double rms(std::span<const float> x) {
    if (x.empty()) return 0.0;
    double s = 0;
    for (float v : x) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

// Magnitude of one frequency in a stretch of samples.
inline double magnitude_at(std::span<const float> x, double hz, double sample_rate = 16000.0) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / sample_rate;
        re += x[n] * std::cos(phase);
        im -= x[n] * std::sin(phase);
    }
    return std::hypot(re, im) / static_cast<double>(x.size());
}

// The frequency between `from` and `to` (in `step` hertz) with the largest
// magnitude.
inline double dominant_frequency(std::span<const float> x, double from, double to, double step,
                                 double sample_rate = 16000.0) {
    double best = from, best_magnitude = -1;
    for (double hz = from; hz <= to; hz += step) {
        if (const double m = magnitude_at(x, hz, sample_rate); m > best_magnitude) {
            best_magnitude = m;
            best = hz;
        }
    }
    return best;
}

// The loudest stretch of `window` samples, in steps of `hop`.
inline std::span<const float> loudest(const std::vector<float>& audio, std::size_t window, std::size_t hop = 512) {
    std::span<const float> best;
    double best_rms = -1;
    for (std::size_t at = 0; at + window <= audio.size(); at += hop) {
        std::span<const float> part(audio.data() + at, window);
        if (const double r = rms(part); r > best_rms) {
            best_rms = r;
            best = part;
        }
    }
    return best;
}

}  // namespace tellwise::test
