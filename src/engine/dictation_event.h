#pragma once
// What the dictation engine tells its front end: the state it entered and,
// with it, the finished text or the error.
#include <string>

namespace tellwise {

enum class DictationState { IDLE, LISTENING, PROCESSING, ERROR };

// "idle", "listening", "processing", "error".
const char* dictation_state_value(DictationState state);

struct DictationEvent {
    DictationState state = DictationState::IDLE;
    std::string text;
    double confidence = 0.0;
    std::string error;
};

}  // namespace tellwise
