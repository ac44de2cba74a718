#pragma once
// A per-window speech detector for the voice filter: one speech
// probability per 512-sample window of 16 kHz audio. The audio may come
// whole (speech_probs) or in pieces (VoiceFilterStream): both give the same
// probabilities, since a window reads only its own samples, the few before
// it and a small state carried from the windows before.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tellwise::whisper {

class VoiceFilter {
public:
    static constexpr int WINDOW = 512;
    static constexpr int CONTEXT = 64;  // samples before a window that it also reads

    virtual ~VoiceFilter() = default;

    // The audio is padded with zeros to whole windows (a full window of
    // zeros when it is already a multiple of 512); probs[i] belongs to
    // samples [512 i, 512 i + 512).
    std::vector<float> speech_probs(std::span<const float> audio) const;

    // Probabilities of `count` consecutive windows: `samples` holds the
    // CONTEXT samples before the first window (zeros before the audio),
    // then count * WINDOW samples. `state` carries from one call to the
    // next (empty at the start of the audio).
    virtual void window_probs(const float* samples, std::size_t count, std::vector<float>& state,
                              float* probs) const = 0;
    virtual std::string name() const = 0;
};

// The voice filter over audio that arrives in pieces: feed() each piece in
// order, then finish(); the probabilities appended to `probs` are those
// speech_probs() gives for the whole audio. Holds at most one batch of
// windows.
class VoiceFilterStream {
public:
    static constexpr std::size_t BATCH = 1024;  // windows computed together (in parallel)

    explicit VoiceFilterStream(const VoiceFilter& filter) : filter_(filter), buffer_(VoiceFilter::CONTEXT, 0.0f) {}

    void feed(std::span<const float> samples, std::vector<float>& probs) {
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
        const std::size_t whole = (buffer_.size() - VoiceFilter::CONTEXT) / VoiceFilter::WINDOW;
        if (whole >= BATCH) run(whole, probs);
    }

    void finish(std::vector<float>& probs) {
        const std::size_t windows = (buffer_.size() - VoiceFilter::CONTEXT) / VoiceFilter::WINDOW + 1;
        buffer_.resize(VoiceFilter::CONTEXT + windows * VoiceFilter::WINDOW, 0.0f);
        run(windows, probs);
    }

private:
    void run(std::size_t windows, std::vector<float>& probs) {
        const std::size_t at = probs.size();
        probs.resize(at + windows);
        filter_.window_probs(buffer_.data(), windows, state_, probs.data() + at);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(windows * VoiceFilter::WINDOW));
    }

    const VoiceFilter& filter_;
    std::vector<float> buffer_;  // CONTEXT samples, then the samples of windows not yet computed
    std::vector<float> state_;
};

inline std::vector<float> VoiceFilter::speech_probs(std::span<const float> audio) const {
    std::vector<float> probs;
    VoiceFilterStream stream(*this);
    stream.feed(audio, probs);
    stream.finish(probs);
    return probs;
}

}  // namespace tellwise::whisper
