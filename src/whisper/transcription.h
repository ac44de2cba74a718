#pragma once
// The segments of one transcription, decoded window by window as the
// caller asks for them (see whisper_model.h), and AudioSource, the audio of
// a transcription that comes in pieces.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "whisper/whisper_types.h"

namespace tellwise {

namespace whisper {
struct WhisperModelImpl;
struct TranscriptionState;
}  // namespace whisper

// Audio too long to hold whole (hours of a file): 16 kHz mono float32,
// read from its start once per pass. A transcription reads it two times
// (the level of the whole, then the windows as they are decoded), three
// with the voice filter (which first finds the speech), and holds only
// about one 30 s window of it at a time. The segments are exactly those of
// the same audio given whole.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Back to the first sample.
    virtual void rewind() = 0;
    // The next samples, up to out.size() of them; 0 only at the end.
    // Exceptions pass through to the caller of transcribe() or next().
    virtual std::size_t read(std::span<float> out) = 0;
};

class Transcription {
public:
    Transcription(Transcription&&) noexcept;
    Transcription& operator=(Transcription&&) noexcept;
    ~Transcription();

    // Known before any segment is decoded: language, its probability,
    // durations.
    const TranscriptionInfo& info() const;

    // The next segment in time order, decoding the next window when needed;
    // nullopt at the end. Throws WhisperError if decoding fails.
    std::optional<WhisperSegment> next();
    // Every remaining segment.
    std::vector<WhisperSegment> all();

private:
    friend class WhisperModel;
    explicit Transcription(std::unique_ptr<whisper::TranscriptionState> state);
    std::unique_ptr<whisper::TranscriptionState> state_;
};

}  // namespace tellwise
