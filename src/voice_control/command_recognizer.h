#pragma once
// One speech recogniser restricted to the voice-control grammar, as the
// controller's listener uses it: 16-bit audio in, Vosk's JSON texts out.
//
// Results have Vosk's shapes: a final result `{"text" : "dictation stop"}`
// (with a "result" array of words when word-level results are on), a partial
// one `{"partial" : "dictation"}`. Used from one thread at a time.
#include <cstdint>
#include <span>
#include <string>

namespace tellwise {

class CommandRecognizer {
public:
    virtual ~CommandRecognizer() = default;

    // Feeds samples; true when the recogniser found the end of an utterance
    // (then result() holds it). Throws std::runtime_error when it fails.
    virtual bool accept_waveform(std::span<const std::int16_t> samples) = 0;
    // The finished utterance, after accept_waveform returned true.
    virtual std::string result() = 0;
    // The utterance so far.
    virtual std::string partial_result() = 0;

    // Optional facilities: false when this recogniser lacks them.
    // Close utterances after short pauses (Vosk's "short" endpointer mode).
    virtual bool set_endpointer_mode_short() = 0;
    // Longest silence before speech, silence after speech that ends an
    // utterance, longest utterance; seconds.
    virtual bool set_endpointer_delays(double start_max, double end, double max) = 0;
    virtual bool set_words(bool words) = 0;
};

}  // namespace tellwise
