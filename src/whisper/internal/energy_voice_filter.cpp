#include "whisper/internal/energy_voice_filter.h"

#include <cmath>

namespace tellwise::whisper {

std::vector<float> EnergyVoiceFilter::speech_probs(std::span<const float> audio) const {
    const std::size_t n_windows = audio.size() / WINDOW + 1;
    std::vector<float> probs(n_windows);
    for (std::size_t w = 0; w < n_windows; ++w) {
        double sum = 0.0;
        for (std::size_t i = w * WINDOW; i < std::min(audio.size(), (w + 1) * WINDOW); ++i)
            sum += static_cast<double>(audio[i]) * audio[i];
        const double rms = std::sqrt(sum / WINDOW);
        const double db = 20.0 * std::log10(std::max(rms, 1e-10));
        probs[w] = static_cast<float>(1.0 / (1.0 + std::exp(-(db - MIDPOINT_DBFS) / SLOPE_DB)));
    }
    return probs;
}

}  // namespace tellwise::whisper
