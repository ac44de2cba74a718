/*
 * Turns the RMS level of each window into a speech probability through a logistic curve, keeping
 * nothing between calls.
 */
#include "whisper/internal/energy_voice_filter.h"

#include <cmath>

namespace tellwise::whisper {

void EnergyVoiceFilter::window_probs(const float* samples, std::size_t count, std::vector<float>& /*state*/,
                                     float* probs) const {
    for (std::size_t w = 0; w < count; ++w) {
        const float* x = samples + CONTEXT + w * WINDOW;
        double sum = 0.0;
        for (int i = 0; i < WINDOW; ++i) sum += static_cast<double>(x[i]) * x[i];
        const double rms = std::sqrt(sum / WINDOW);
        // The 1e-10 floor puts digital silence at -200 dBFS, so the logarithm stays finite.
        const double db = 20.0 * std::log10(std::max(rms, 1e-10));
        probs[w] = static_cast<float>(1.0 / (1.0 + std::exp(-(db - MIDPOINT_DBFS) / SLOPE_DB)));
    }
}

}  // namespace tellwise::whisper
