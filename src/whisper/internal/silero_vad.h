#pragma once
// The Silero VAD v6 network (16 kHz): STFT by a stored basis, four small
// convolutions, an LSTM cell carried across windows and a sigmoid output.
// Its weights live in a small binary file the build makes from the shipped
// network (see scripts/convert_silero_weights.py):
//   "TWSV" u32 version(1) u32 count, then per array:
//   u16 name_len, name bytes, u8 rank, u32 dims[rank], float32 data.
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "whisper/internal/byte_source.h"
#include "whisper/internal/voice_filter.h"

namespace tellwise::whisper {

class SileroVad final : public VoiceFilter {
public:
    // Throws WhisperError naming the file and the culprit.
    static SileroVad load(const std::filesystem::path& path);
    static SileroVad parse(const ByteSource& source);

    void window_probs(const float* samples, std::size_t count, std::vector<float>& state,
                      float* probs) const override;
    std::string name() const override { return "Silero VAD v6"; }

private:
    std::vector<float> basis_;  // [258, 256]
    std::vector<float> conv_w_[4], conv_b_[4];
    std::vector<float> lstm_w_, lstm_r_, lstm_b_;  // [512,128], [512,128], [512] (both biases summed)
    std::vector<float> out_w_;
    float out_b_ = 0.0f;
};

}  // namespace tellwise::whisper
