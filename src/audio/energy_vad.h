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
//
// Pre-roll: a recording does not begin at the loud run that starts speech but
// PREROLL_BLOCKS before the utterance's first loud block. A soft word
// beginning ("th", "h", "f") stays under the energy threshold, and Whisper
// recognises a first word far better with a moment of quiet before it. A
// short first word followed by a dip ("The | quick") breaks the loud run
// before it starts speech; the run that does start it is then one word in,
// so the lead-in reaches back over such broken runs as long as no quiet
// stretch between them is PREROLL_BLOCKS long, at most ONSET_LOOKBACK_BLOCKS.
// While silent, the detector keeps the latest blocks in a fixed ring; a
// possible onset's first loud block puts the lead-in at the front of the
// speech buffer, so the speech buffer, the recorder session, the recovery
// backup and the recording at speech end all begin with it. The ring only
// collects blocks seen in SILENCE after the previous recording ended (or the
// detector was reset, or its buffer taken), so no block is in two recordings.
// Speech time (min_speech_ms, the "accumulated" log line) counts speech
// blocks only; durations of the recording include the lead-in.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/audio_block.h"
#include "audio/fixed_ring.h"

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
    // Blocks kept from before the onset: 10 capture blocks of 512 samples
    // are 320 ms at 16 kHz, the whole number of blocks just above 0.3 s (a
    // voice filter pads speech by 200 ms for the same reason; a little more
    // also holds a longer soft beginning). Whole blocks, because blocks are
    // shared as the capture made them: cutting one would copy samples on the
    // audio thread, and the recorder, the backup and the transcriber would no
    // longer see the very same blocks.
    static constexpr std::size_t PREROLL_BLOCKS = 10;
    // How far back the lead-in may reach over broken onsets: 32 blocks,
    // about one second (a short first word, the dips after it and the
    // pre-roll before it), so the ring stays small and fixed.
    static constexpr std::size_t ONSET_LOOKBACK_BLOCKS = 32;

    // The speech buffer taken, with the length of its lead-in: the samples
    // at its front that came before the loud run that started (or would
    // start) speech.
    struct TakenSpeech {
        AudioBlockList blocks;
        std::size_t preroll_samples = 0;
    };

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
    // The same, with the length of the lead-in at its front, so a caller
    // can tell how much of it follows the onset.
    TakenSpeech take_speech();
    // The microphone-loss recovery: SILENCE with both counters at zero,
    // leaving the buffer and the recorder session alone (take the buffer
    // first; finish the session separately).
    void force_silence();

    const VADConfig& config() const { return config_; }
    // RMS energy of one block.
    static double rms(const AudioBlock& block);

private:
    void on_speech_end();
    // Under mutex_: the buffer (and its lead-in) emptied into `into`.
    void drop_buffer_locked(AudioBlockList& into);
    // Under mutex_: the ring's lead-in for an onset starting now, appended
    // to the (empty) speech buffer.
    void take_lead_in_locked();

    VADConfig config_;
    ChunkedRecorder& recorder_;
    AudioBufferBackup& backup_;

    mutable std::mutex mutex_;
    VADState state_ = VADState::SILENCE;
    AudioBlockList speech_buffer_;
    std::size_t preroll_samples_ = 0;  // of speech_buffer_'s front
    // The latest blocks in SILENCE (since the last recording), for the next
    // onset's lead-in.
    struct HeardBlock {
        AudioBlock block;
        bool speech = false;
    };
    FixedRing<HeardBlock, ONSET_LOOKBACK_BLOCKS> preroll_;
    double speech_ms_ = 0.0;
    double silence_ms_ = 0.0;

    mutable std::mutex callbacks_mutex_;
    SpeechStartCallback on_speech_start_;
    SpeechEndCallback on_speech_end_;
};

}  // namespace tellwise
