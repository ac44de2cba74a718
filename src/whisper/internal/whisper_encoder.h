#pragma once
// The audio encoder: log-mel window [n_mels, 3000] -> [1500, d_model].
#include <vector>

#include "whisper/internal/compute_context.h"
#include "whisper/internal/model_weights.h"

namespace tellwise::whisper {

class WhisperEncoder {
public:
    static constexpr int N_FRAMES = 3000;

    explicit WhisperEncoder(const ModelWeights& weights) : w_(weights) {}

    // `mel` is [n_mels, 3000] (mel-major, as the feature extractor gives it);
    // `out` receives [1500, d_model].
    void encode(ComputeContext& ctx, const float* mel, float* out);

private:
    const ModelWeights& w_;
    std::vector<float> x_, h_, ln_;
};

}  // namespace tellwise::whisper
