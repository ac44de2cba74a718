#pragma once
// The fixed shape of hands-free control: the stream the recogniser listens to
// and the only phrases it may return.
#include <array>
#include <string_view>

namespace tellwise {

inline constexpr int SAMPLE_RATE = 16000;  // of the control stream and of the recogniser
inline constexpr int CHANNELS = 1;
inline constexpr int CHUNK_SIZE = 8000;    // frames per buffer and per read: 0.5 s, 16,000 bytes

// "[unk]" is the recogniser's token for anything outside the grammar.
inline constexpr std::array<std::string_view, 8> VOICE_CONTROL_GRAMMAR = {
    "dictation start", "dictation",       "dictation stop",  "dictation exit",
    "dictation dark",  "dictation light", "dictation frost", "[unk]"};

// The only model the search looks for.
inline constexpr std::string_view VOSK_MODEL_NAME = "vosk-model-small-en-us-0.15";

}  // namespace tellwise
