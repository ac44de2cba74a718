#pragma once
// A per-window speech detector for the voice filter: one speech
// probability per 512-sample window of 16 kHz audio.
#include <span>
#include <string>
#include <vector>

namespace tellwise::whisper {

class VoiceFilter {
public:
    static constexpr int WINDOW = 512;

    virtual ~VoiceFilter() = default;
    // The audio is padded with zeros to whole windows (a full window of
    // zeros when it is already a multiple of 512); probs[i] belongs to
    // samples [512 i, 512 i + 512).
    virtual std::vector<float> speech_probs(std::span<const float> audio) const = 0;
    virtual std::string name() const = 0;
};

}  // namespace tellwise::whisper
