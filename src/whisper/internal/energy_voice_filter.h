#pragma once
// The fallback voice filter when the Silero weights are not installed: the
// level of each window mapped to a speech probability (0.5 at -42 dBFS,
// rising steeply above), so the same thresholds and timings apply.
#include "whisper/internal/voice_filter.h"

namespace tellwise::whisper {

class EnergyVoiceFilter final : public VoiceFilter {
public:
    static constexpr float MIDPOINT_DBFS = -42.0f;
    static constexpr float SLOPE_DB = 3.0f;

    void window_probs(const float* samples, std::size_t count, std::vector<float>& state,
                      float* probs) const override;
    std::string name() const override { return "energy"; }
};

}  // namespace tellwise::whisper
