#pragma once
// Energy-based voice activity detection: decides block by block whether the
// microphone carries speech, keeps the speech of the current recording (the
// speech buffer), streams it to the chunked recorder and the recovery backup,
// and signals speech start and end.
//
//   tellwise::EnergyVAD vad(config);
//   vad.set_callbacks([] { ... }, [](const std::vector<float>& recording) { ... });
//   auto [state, probability] = vad.process_audio(block);   // audio thread
//   auto blocks = vad.take_speech_buffer();                  // any thread
//
// Threads: process_audio runs on the capture's callback thread, and with it
// the start and end handlers and both callbacks (never under the detector's
// lock). The buffer, the counters and the state are guarded by one mutex, so
// the buffer may be read, taken, cleared and reset from other threads while
// blocks arrive.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/audio_block.h"

namespace tellwise {

class AudioBufferBackup;
class ChunkedRecorder;

enum class VADState { SILENCE, SPEECH_START, SPEAKING, SPEECH_END };
// "silence", "speech_start", "speaking", "speech_end"
const char* vad_state_name(VADState state);

struct VADConfig {
    double threshold = 0.5;        // a probability threshold; unused by the energy test
    int min_speech_ms = 100;       // unbroken speech that starts a recording
    int min_silence_ms = 1200;     // unbroken non-speech that ends it
    int sample_rate = 16000;
    int window_size_ms = 32;       // unused by the energy test
    double energy_threshold = 0.0001;  // floor of the speech threshold (RMS)
};

class EnergyVAD {
public:
    using SpeechStartCallback = std::function<void()>;
    using SpeechEndCallback = std::function<void(const std::vector<float>&)>;

    static constexpr double NOISE_FLOOR = 0.00005;

    // Uses the process's recorder and backup unless others are given (they
    // must outlive the detector).
    explicit EnergyVAD(VADConfig config = {}, ChunkedRecorder* recorder = nullptr,
                       AudioBufferBackup* backup = nullptr);

    void set_callbacks(SpeechStartCallback on_speech_start, SpeechEndCallback on_speech_end);
    // The registered speech-end callback (front ends call it directly to
    // have a recording transcribed); empty when none is set.
    SpeechEndCallback speech_end_callback() const;

    // Returns the state after the block and the speech probability in [0, 1].
    std::pair<VADState, double> process_audio(const AudioBlock& block);

    // Back to SILENCE with an empty buffer and zero counters; finishes an
    // open recorder session (errors ignored). No speech-end callback.
    void reset();
    VADState state() const;

    // A copy of the current buffer.
    AudioBlockList get_speech_buffer() const;
    void clear_speech_buffer();
    bool has_speech_data() const;
    // The buffer, emptied in the same step, so no block is lost or counted
    // twice between the copy and the clear.
    AudioBlockList take_speech_buffer();
    // The microphone-loss recovery: SILENCE with both counters at zero,
    // leaving the buffer and the recorder session alone (take the buffer
    // first; finish the session separately).
    void force_silence();

    const VADConfig& config() const { return config_; }
    // RMS energy of one block.
    static double rms(const AudioBlock& block);

private:
    void on_speech_end();

    VADConfig config_;
    ChunkedRecorder& recorder_;
    AudioBufferBackup& backup_;

    mutable std::mutex mutex_;
    VADState state_ = VADState::SILENCE;
    AudioBlockList speech_buffer_;
    double speech_ms_ = 0.0;
    double silence_ms_ = 0.0;

    mutable std::mutex callbacks_mutex_;
    SpeechStartCallback on_speech_start_;
    SpeechEndCallback on_speech_end_;
};

}  // namespace tellwise
