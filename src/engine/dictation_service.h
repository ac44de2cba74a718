#pragma once
// What a window sees of the dictation engine: switching dictation on and
// off, the engine's reports as callbacks, its counters and the newest
// microphone level. TellwiseEngine is one; tests script another.
//
//   tellwise::DictationService& service = engine;
//   service.set_callbacks([](const tellwise::DictationEvent& e) { post_to_ui(e); },
//                         [](const std::string& text) { post_to_ui(text); });
//   service.toggle_keeping_speech();          // from one controlling thread
//   if (auto level = service.input_level()) draw_meter(*level);   // any thread, never waits
//
// Threads. start/stop/toggle/toggle_keeping_speech come from one controlling
// thread at a time and may block (a model loads or downloads); they throw
// when dictation cannot start. The callbacks run on the service's own
// threads, never under a lock of the service, and may still be running for a
// moment after they were replaced. Everything else may be called from any
// thread and returns at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_block.h"
#include "engine/dictation_event.h"

namespace tellwise {

class WhisperSTT;

struct EngineStats {
    std::int64_t transcriptions = 0;  // results with text
    double total_duration = 0.0;      // seconds of audio handed to transcription
};

class DictationService {
public:
    using StateCallback = std::function<void(const DictationEvent&)>;
    using TranscriptionCallback = std::function<void(const std::string&)>;
    // Plain-language progress of slow steps (a model download), for a status line.
    using StatusCallback = std::function<void(const std::string&)>;

    virtual ~DictationService() = default;

    // Replace the callbacks (empty ones remove them).
    virtual void set_callbacks(StateCallback on_state_change, TranscriptionCallback on_transcription) = 0;
    virtual void set_status_callback(StatusCallback on_status) = 0;

    virtual void start() = 0;
    // Stops listening and discards what was not yet transcribed.
    virtual void stop() = 0;
    // stop() when active, else start().
    virtual void toggle() = 0;
    // When active, stops and transcribes what was said so far; else start().
    virtual void toggle_keeping_speech() = 0;

    virtual bool is_active() const = 0;
    virtual DictationState state() const = 0;
    virtual EngineStats stats() const = 0;
    // The mean absolute sample value of the newest microphone block since
    // the last start; absent while not listening or before the first block.
    virtual std::optional<double> input_level() const = 0;

    // --- Live transcription and the window's hand-over. A service without
    // them keeps these defaults: no live text, ready at once.

    // Prepares what a first start needs (the model loads) on the service's
    // own thread and then calls on_done there: the error text, or empty.
    virtual void prepare(std::function<void(const std::string& error)> on_done) {
        if (on_done) on_done({});
    }
    // The transcriber dictation uses, once made: it follows the settings'
    // model and language and every model switch. Absent before.
    virtual std::shared_ptr<WhisperSTT> transcriber() const { return nullptr; }
    // Every block heard while listening, on the audio thread (it must not
    // wait). One registration per id, kept across lost and new microphones;
    // 0 when the service has no audio to share.
    using AudioListener = std::function<void(const AudioBlock&)>;
    virtual std::uint64_t add_audio_listener(AudioListener /*listener*/) { return 0; }
    // Unknown ids (and 0) are ignored.
    virtual void remove_audio_listener(std::uint64_t /*id*/) {}
    // While on, a pause that ends an utterance does not transcribe it: a
    // live transcriber already has its words.
    virtual void set_live_transcription(bool /*on*/) {}
    // Deletes the newest recording session's audio files: its text is saved.
    virtual void discard_session_audio() {}
    // True while a transcription started earlier has not reported yet (also
    // after a lost microphone, when the state already says IDLE).
    virtual bool transcribing() const { return false; }
};

}  // namespace tellwise
