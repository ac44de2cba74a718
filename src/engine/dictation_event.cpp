/*
 * Maps each dictation state to a fixed lower-case string; a value outside the enumeration falls
 * back to "idle".
 */
#include "engine/dictation_event.h"

namespace tellwise {

const char* dictation_state_value(DictationState state) {
    switch (state) {
        case DictationState::IDLE: return "idle";
        case DictationState::LISTENING: return "listening";
        case DictationState::PROCESSING: return "processing";
        case DictationState::ERROR: return "error";
    }
    return "idle";
}

}  // namespace tellwise
