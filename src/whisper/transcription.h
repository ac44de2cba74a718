#pragma once
// The segments of one transcription, decoded window by window as the
// caller asks for them (see whisper_model.h).
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "whisper/whisper_types.h"

namespace tellwise {

namespace whisper {
struct WhisperModelImpl;
struct TranscriptionState;
}  // namespace whisper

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
