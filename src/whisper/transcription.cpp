/*
 * Hands out segments from the state's queue and decodes another window only when the queue is
 * empty, so work happens as the caller asks; all() drains whatever next() has not yet returned.
 */
#include "whisper/transcription.h"

#include "whisper/internal/transcription_state.h"

namespace tellwise {

Transcription::Transcription(std::unique_ptr<whisper::TranscriptionState> state) : state_(std::move(state)) {}
// Defaulted here because destroying the unique_ptr's target needs the complete TranscriptionState.
Transcription::Transcription(Transcription&&) noexcept = default;
Transcription& Transcription::operator=(Transcription&&) noexcept = default;
Transcription::~Transcription() = default;

const TranscriptionInfo& Transcription::info() const { return state_->info; }

std::optional<WhisperSegment> Transcription::next() {
    // A window may yield no segments, hence a loop.
    while (state_->pending.empty())
        if (!state_->decode_window()) return std::nullopt;
    WhisperSegment s = std::move(state_->pending.front());
    state_->pending.pop_front();
    return s;
}

std::vector<WhisperSegment> Transcription::all() {
    std::vector<WhisperSegment> out;
    while (auto s = next()) out.push_back(std::move(*s));
    return out;
}

}  // namespace tellwise
