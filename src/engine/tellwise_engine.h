#pragma once
// The dictation engine: microphone capture feeds the energy detector, which
// buffers speech (and keeps it on disk through the recorder and the recovery
// backup); a finished recording is transcribed by the engine's own Whisper
// transcriber, post-processed and handed to the front end. It knows nothing
// of windows.
//
//   tellwise::TellwiseEngine engine;                       // cheap: no component yet
//   engine.set_callbacks([](const tellwise::DictationEvent& e) { post_to_ui(e); },
//                        [](const std::string& text) { post_to_ui(text); });
//   engine.set_status_callback([](const std::string& s) { post_to_ui(s); });  // model download
//   engine.preload();                                       // optional: components in the background
//   engine.toggle();                                        // start; throws when it cannot
//   ...
//   engine.toggle();                                        // stop
//
// Threads. start/stop/toggle/set_whisper_model/set_whisper_language come
// from one controlling thread at a time (a front end's UI or worker thread);
// start and set_whisper_model block while a model loads (or downloads). The
// callbacks run on the engine's threads: the capture's audio thread, a
// transcription thread per recording, the preload thread "EnginePreload" -
// receivers move work to their own thread. No lock of the engine is held
// while a callback runs. The component accessors, is_active, state, stats,
// is_ready, wait_for_ready and input_level may be called from any thread. The engine owns
// and joins every thread it starts; destroying it stops the capture and waits
// for running transcriptions (their callbacks still arrive until then).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_block.h"
#include "engine/dictation_event.h"
#include "engine/dictation_service.h"
#include "engine/owned_threads.h"

namespace tellwise {

class AudioBufferBackup;
class AudioCapture;
class ChunkedRecorder;
class EnergyVAD;
class KeystrokeInjector;
class WhisperSTT;
struct TellwiseSettings;

class TellwiseEngine : public DictationService {
public:

    // Recordings shorter than this are not worth transcribing (seconds from
    // the onset on: the detector's pre-roll before it does not count).
    static constexpr double MIN_RECOVERY_SECONDS = 0.3;
    static constexpr std::chrono::seconds DEFAULT_READY_TIMEOUT{30};

    // The process's settings record, recorder and recovery backup.
    TellwiseEngine();
    // Another settings record (it must outlive the engine), with the
    // process's recorder and backup.
    explicit TellwiseEngine(TellwiseSettings& settings);
    // Everything given (tests, tools): all must outlive the engine.
    TellwiseEngine(TellwiseSettings& settings, ChunkedRecorder& recorder, AudioBufferBackup& backup);
    ~TellwiseEngine() override;
    TellwiseEngine(const TellwiseEngine&) = delete;
    TellwiseEngine& operator=(const TellwiseEngine&) = delete;

    // Replaces both callbacks (either may be empty).
    void set_callbacks(StateCallback on_state_change, TranscriptionCallback on_transcription) override;
    void set_status_callback(StatusCallback on_status) override;

    // Initialises every component on the thread "EnginePreload". A second
    // call only logs; after completion the callback runs at once on the
    // caller's thread. A callback given while a preload runs is not kept.
    void preload(std::function<void()> on_complete = {});
    // preload() that also reports a failure: on_done gets the error text (a
    // call after a failed preload gets that error at once) or empty.
    void prepare(std::function<void(const std::string& error)> on_done) override;
    bool is_ready() const { return preload_complete_.load(); }
    // True at once when preloaded; else waits for a running preload up to the
    // timeout; false without one.
    bool wait_for_ready(std::chrono::duration<double> timeout = DEFAULT_READY_TIMEOUT);

    // Starts listening, initialising the components first when there are
    // none. Failures (a model that is missing or cannot load, an invalid
    // model name, no microphone) reach the caller; the engine stays usable.
    void start() override;
    // Stops listening and discards what the detector still holds.
    void stop() override;
    void toggle() override;
    // Stops, keeping what was said: the detector's recording is taken before
    // the stop and, when longer than MIN_RECOVERY_SECONDS, transcribed
    // (PROCESSING, then IDLE with the text). True when a recording went to
    // transcription.
    bool finish();
    // finish() when active, else start(): a toggle that never drops speech.
    void toggle_keeping_speech() override;

    bool is_active() const override { return enabled_.load(); }
    DictationState state() const override { return state_.load(); }
    EngineStats stats() const override;
    // Kept by the audio thread for every block it hands on, so a meter reads
    // it without taking blocks from the capture's queue or waiting for one.
    std::optional<double> input_level() const override;

    std::shared_ptr<WhisperSTT> transcriber() const override { return whisper(); }
    std::uint64_t add_audio_listener(AudioListener listener) override;
    void remove_audio_listener(std::uint64_t id) override;
    void set_live_transcription(bool on) override { live_transcription_ = on; }
    // Only a session no longer recording: a new dictation's audio is kept.
    void discard_session_audio() override;
    bool transcribing() const override;

    // Switches the transcriber's model (blocking while it loads); the
    // settings file is the caller's business. Logs and changes nothing for
    // an unknown name or without a transcriber.
    void set_whisper_model(const std::string& name);
    // Empty for automatic detection.
    void set_whisper_language(const std::string& code);

    // Components, for front ends that drive recordings themselves (each may
    // be absent). They stay valid for as long as the caller holds them.
    std::shared_ptr<AudioCapture> capture() const;
    std::shared_ptr<EnergyVAD> vad() const;
    std::shared_ptr<WhisperSTT> whisper() const;
    std::shared_ptr<KeystrokeInjector> injector() const;
    // Shutdown: let go of the transcriber and the detector to free memory.
    void release_whisper();
    void release_vad();

    // Creates capture, detector, transcriber (model loaded, downloaded when
    // missing) and injector on the calling thread. All or nothing: after a
    // failure the engine holds no components and the error reaches the
    // caller. Two callers at once initialise once.
    void init_components();

    // Transcribes one complete 16 kHz recording on a new thread: PROCESSING
    // now, IDLE with the text (or ERROR) when done. The detector's
    // speech-end callback, and the front ends' way to hand in a recording.
    void on_speech_end(const std::vector<float>& audio);

    // The capture's report of a lost microphone (its callback thread): saves
    // and transcribes the speech held so far, drops the capture (the next
    // start initialises everything again) and reports ERROR with `message`.
    void on_audio_error(const std::string& message);

    // Waits until every transcription started so far has reported.
    void wait_for_transcriptions();

    // Trim; capital first letter; a space after text that does not end in
    // . ! ? , or :
    static std::string post_process(const std::string& text, bool auto_capitalize, bool add_trailing_space);

private:
    using Done = std::function<void(bool transcribed)>;

    void process_audio_(const AudioBlock& block);
    void on_audio_error_(const AudioCapture* source, const std::string& message);
    // PROCESSING, then the transcription on its own thread; it waits for
    // `gate` (when valid) before it starts, and `done` learns whether it
    // produced a result.
    void start_transcription_(std::vector<float> audio, std::shared_future<void> gate, Done done);
    void transcribe_(const std::vector<float>& audio, WhisperSTT& whisper, const Done& done);
    void emit_(DictationEvent event);
    void report_status_(const std::string& text);
    void release_capture_(std::shared_ptr<AudioCapture> capture);
    void recover_audio_(EnergyVAD& vad, const std::shared_future<void>& gate);
    // Seconds of a recording after its pre-roll.
    double seconds_after_onset_(std::size_t samples, std::size_t preroll_samples) const;
    // The process's recorder and backup unless others were given; looked up
    // on first use, so constructing an engine touches no folder.
    ChunkedRecorder& recorder_ref_();
    AudioBufferBackup& backup_ref_();

    TellwiseSettings& settings_;
    ChunkedRecorder* recorder_ = nullptr;
    AudioBufferBackup* backup_ = nullptr;

    std::atomic<DictationState> state_{DictationState::IDLE};
    std::atomic<bool> enabled_{false};
    std::atomic<std::int64_t> transcription_count_{0};
    std::atomic<double> total_duration_{0.0};
    // The newest block's level; negative while there is none since the start.
    std::atomic<double> input_level_{-1.0};

    mutable std::mutex components_mutex_;
    std::shared_ptr<AudioCapture> capture_;
    std::shared_ptr<EnergyVAD> vad_;
    std::shared_ptr<WhisperSTT> whisper_;
    std::shared_ptr<KeystrokeInjector> injector_;
    std::uint64_t capture_callback_id_ = 0;

    // One initialisation at a time; others wait for it (no lock is held
    // during the slow work, so status callbacks run lock-free).
    std::mutex init_mutex_;
    std::condition_variable init_done_;
    bool initializing_ = false;

    mutable std::mutex callbacks_mutex_;
    std::shared_ptr<const StateCallback> on_state_change_;
    std::shared_ptr<const TranscriptionCallback> on_transcription_;
    std::shared_ptr<const StatusCallback> on_status_;

    std::mutex preload_mutex_;
    std::condition_variable preload_finished_;
    std::thread preload_thread_;
    bool preload_running_ = false;
    std::atomic<bool> preload_complete_{false};
    std::function<void(const std::string& error)> preload_callback_;
    std::string preload_error_;  // the failed preload's, for later prepare() calls

    // Copied on change, so the audio thread reads the list without waiting
    // for a registration.
    struct Listener {
        std::uint64_t id;
        std::shared_ptr<const AudioListener> call;
    };
    mutable std::mutex listeners_mutex_;
    std::shared_ptr<const std::vector<Listener>> listeners_ = std::make_shared<std::vector<Listener>>();
    std::uint64_t next_listener_id_ = 1;
    std::atomic<bool> live_transcription_{false};

    // Transcriptions and their completion count, for wait_for_transcriptions.
    mutable std::mutex transcriptions_mutex_;
    std::condition_variable transcriptions_changed_;
    int transcriptions_running_ = 0;

    OwnedThreads transcription_threads_;
    OwnedThreads release_threads_;  // stop and drop a capture lost on its own thread
};

}  // namespace tellwise
