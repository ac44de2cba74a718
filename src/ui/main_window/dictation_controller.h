#pragma once
// The default window's logic, with no widget in it: the window's state
// (AppState), the one toggle every trigger goes through (hotkey, orb, tray,
// history, voice), live text while recording, the processing stages, resume
// mode, and what happens with a finished dictation (clipboard, then the
// sink: daily file, history, statistics). The window only shows what the
// signals say and forwards clicks; tests drive this class without a window.
//
//   tellwise::EngineBridge bridge(service);                    // commands off the UI thread
//   tellwise::DictationController controller(bridge, service, settings, sink);
//   connect(&controller, &DictationController::state_changed, window, &Window::show_state);
//   connect(&controller, &DictationController::status_changed, window, &Window::show_status);
//   controller.prepare_engine();                 // loads the model on a worker; engine_ready() later
//   controller.toggle(DictationController::Trigger::ORB);
//
// Threads. Construct, call and connect on the UI thread; every signal is
// emitted there. The service's and the live transcriber's reports arrive
// on their own threads and are handed over queued. The service and the
// bridge must outlive the controller; the destructor stops live
// transcription and removes every callback it registered.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/dictation_event.h"
#include "stt/streaming_config.h"
#include "ui/main_window/dictation_sink.h"
#include "ui/theme/theme_registry.h"

namespace tellwise {

class DictationService;
class EngineBridge;
class StreamingTranscriber;
struct TellwiseSettings;

class DictationController : public QObject {
    Q_OBJECT

public:
    // Where a toggle came from: voice and history toggles have extra rules.
    enum class Trigger { HOTKEY, ORB, TRAY, HISTORY, VOICE_START, VOICE_STOP, RECORDING_LIMIT };
    // What a close request may do now.
    enum class CloseAnswer {
        CLOSE,  // nothing at stake: close (or shut down) now
        ASK,    // audio at stake: ask; discard_and_close() if the user agrees
        WAIT,   // a transcription still runs: close_ready() follows once its text is saved
    };

    // A second toggle within this time of the previous one is ignored.
    static constexpr std::chrono::milliseconds TOGGLE_DEBOUNCE{500};
    static constexpr std::chrono::milliseconds WARNING_TIME{2000};
    static constexpr std::chrono::milliseconds LOADING_TICK{400};
    static constexpr std::chrono::milliseconds RECORDING_TICK{100};
    static constexpr std::chrono::milliseconds PROCESSING_TICK{200};

    DictationController(EngineBridge& bridge, DictationService& service, TellwiseSettings& settings,
                        DictationSink& sink, QObject* parent = nullptr);
    ~DictationController() override;
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    // --- Engine hand-over
    // Prepares the engine's components (the model loads) on the service's
    // worker, never on the UI thread; engine_ready() or engine_failed() follows.
    void prepare_engine();
    bool engine_ready() const { return engine_ready_; }

    // --- Commands (UI thread)
    // The single entry for start and stop; false when ignored (debounce,
    // PROCESSING, engine not ready, or a voice command that does not fit).
    bool toggle(Trigger trigger = Trigger::ORB);
    // Append the next dictation to this history entry (refused with a warning
    // while audio is at stake); then toggles.
    bool resume_entry(const std::string& entry_id, const std::string& entry_text);
    void exit_resume_mode();
    // A history entry was clicked: false (and a warning) while audio is at stake.
    bool history_entry_clicked();
    CloseAnswer request_close();
    // The user chose to discard what is at stake: stop the engine without
    // transcribing, go IDLE.
    void discard_and_close();

    // --- What the card shows
    AppState state() const { return state_; }
    bool is_protected_state() const { return state_ != AppState::IDLE; }
    QString status_text() const { return status_; }
    QString sub_status_text() const { return sub_status_; }
    QString transcript_text() const { return transcript_; }  // live partial, then the final text
    QString error_text() const { return error_; }            // empty when no error is shown
    QString stage_text() const { return stage_; }
    // "{stage}  {20-cell bar}  {percent}%" while PROCESSING.
    QString progress_text() const;
    int progress_percent() const { return progress_; }
    // "⏺  12.3s recorded" while LISTENING.
    QString recording_clock_text() const;
    double last_recording_seconds() const { return last_duration_; }
    int session_words() const { return session_words_; }
    bool resume_mode() const { return resume_.has_value(); }
    std::optional<std::string> resume_target() const;
    bool live_transcription_running() const;
    // Seconds of audio the live transcriber holds for the dictation under
    // way (0 without one).
    double live_buffer_seconds() const;

    // Shared by every controller of the process: the debounce spans skins.
    static std::chrono::steady_clock::time_point last_toggle_time();
    // Tests: forget the last toggle so the next one is accepted.
    static void reset_toggle_debounce();
    // Tests: the clock behind the debounce, the recording clock, the limit and
    // the progress estimate (empty: the steady clock).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static void set_clock(Clock clock);

    // The live transcriber's chunking (the default: 12 s chunks overlapping
    // by 3 s); it applies from the next live transcriber made.
    void set_streaming_config(const StreamingConfig& config);

    // Tests: run one tick of a timer without waiting for it.
    void step_recording_tick();
    void step_processing_tick();
    void step_loading_tick();

signals:
    void state_changed(tellwise::AppState state);
    void status_changed(const QString& status, const QString& sub_status);
    void transcript_changed(const QString& text);  // plain text
    void error_changed(const QString& error);
    void stage_changed(const QString& stage);
    void progress_changed(const QString& progress_text, int percent);
    void recording_clock_changed(const QString& text);
    void engine_became_ready();
    void engine_failed(const QString& error);
    void resume_mode_changed(bool on, const QString& entry_id);
    // A dictation was saved (after the clipboard copy and the sink).
    void dictation_saved(const tellwise::FinishedDictation& dictation);
    // request_close() answered WAIT and the transcription is now saved.
    void close_ready();

private:
    struct Guard;
    struct Live;
    void on_service_state(const DictationEvent& event);
    void on_service_text(const QString& text);
    void on_command_failed(const QString& message);
    void on_ready(const QString& error);
    void on_live_partial(const QString& text, int chunk_number);
    void on_live_final(const QString& text, double seconds);
    void on_live_progress(int percent);

    void set_state_(AppState state);
    void set_status_(const QString& status, const QString& sub_status);
    void set_transcript_(const QString& text);
    void set_stage_(const QString& stage);
    void show_error_(const QString& error);
    void warn_(const QString& warning);
    void start_();
    void stop_and_transcribe_();
    void ensure_live_();
    // Stops live transcription and removes its feed; `discard` drops the
    // final text it would still deliver.
    void stop_live_(bool discard);
    bool live_running_() const;
    void handle_final_(const QString& text, double seconds);
    void go_idle_();
    void check_close_ready_();

    EngineBridge& bridge_;
    DictationService& service_;
    TellwiseSettings& settings_;
    DictationSink& sink_;

    AppState state_ = AppState::IDLE;
    bool engine_ready_ = false;
    bool engine_failed_ = false;
    QString status_, sub_status_, transcript_, error_, stage_;
    int progress_ = 0;
    int loading_dots_ = 0;
    double last_duration_ = 0.0;
    int session_words_ = 0;
    // The engine's transcribed seconds when this dictation started: its
    // growth is the dictation's recorded length, not the wall time.
    double engine_seconds_at_start_ = 0.0;
    std::chrono::steady_clock::time_point recording_started_{};
    std::chrono::steady_clock::time_point processing_started_{};
    bool close_pending_ = false;
    bool stop_requested_ = false;  // this dictation was stopped to be transcribed

    struct Resume {
        std::string entry_id;
        std::string base_text;
        std::string separator;
    };
    std::optional<Resume> resume_;
    QString warning_restore_;
    bool warning_shown_ = false;

    StreamingConfig streaming_config_{12.0f, 3.0f, 16000, 6.0f};
    std::shared_ptr<Guard> guard_;
    std::shared_ptr<Live> live_;

    QTimer loading_timer_;
    QTimer recording_timer_;
    QTimer processing_timer_;
    QTimer warning_timer_;
    QTimer close_timer_;  // polls a WAIT close until the transcription is saved
};

}  // namespace tellwise
