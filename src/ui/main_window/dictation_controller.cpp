/*
 * Runs one dictation at a time through idle, listening and processing, and turns the engine's
 * reports into signals for the card. A toggle starts or stops the recording. The finished text
 * comes either from the live streamer or from the engine's own transcription, and both routes end
 * in handle_final_(), which copies it, saves it and returns to idle. Reports from the streamer and
 * from engine preparation are queued onto the controller's thread through Guard, so the state
 * needs no lock. The engine must be prepared before a toggle can record, and closing waits for
 * text still being transcribed.
 */
#include "ui/main_window/dictation_controller.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "config/tellwise_settings.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "engine/dictation_service.h"
#include "i18n/translation_manager.h"
#include "stt/streaming_config.h"
#include "stt/streaming_transcriber.h"
#include "stt/whisper_stt.h"
#include "ui/bridge/dictated_text.h"
#include "ui/bridge/engine_bridge.h"

namespace tellwise {

namespace {

const Logger& log() {
    return get_logger("ui");
}

QString text_of(std::string_view key, std::string_view fallback) {
    return QString::fromStdString(get_translator().get(key, fallback));
}

bool is_blank(const QString& text) {
    return text.trimmed().isEmpty();
}

// Words are whatever stream extraction splits at whitespace: "one  two\nthree" gives 3, and blank
// text gives 0.
int count_words(const std::string& text) {
    std::istringstream in(text);
    int words = 0;
    for (std::string word; in >> word;) ++words;
    return words;
}

// Falls back from the message to the type name to a fixed text, so the result is never empty. That
// matters because on_ready() takes an empty error for success.
std::string describe(const std::exception_ptr& error) {
    const ExceptionDescription description = describe_exception(error);
    if (!description.message.empty()) return description.message;
    return description.type_name.empty() ? std::string("unknown error") : description.type_name;
}

// One value for the whole process, so the debounce also holds across controllers. The minimum is
// halved because subtracting the full minimum from a positive time would overflow a signed 64-bit
// integer.
std::atomic<std::int64_t>& last_toggle_ns() {
    // Never toggled: far enough back that the first toggle always counts.
    static std::atomic<std::int64_t> value{std::numeric_limits<std::int64_t>::min() / 2};
    return value;
}

DictationController::Clock& clock_override() {
    static DictationController::Clock clock;
    return clock;
}

// All time measurement in this controller comes through here, so a clock set with set_clock()
// drives the debounce, the recording limit and the progress estimate alike. Without one the steady
// clock is used, which wall-clock changes do not move.
std::chrono::steady_clock::time_point now() {
    const auto& clock = clock_override();
    return clock ? clock() : std::chrono::steady_clock::now();
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(now() - start).count();
}

// The bar is 20 cells wide and integer division rounds down: 47 percent gives 47 * 20 / 100 = 9
// dark cells and 11 light ones. The clamp keeps both lengths from going negative.
QString progress_bar(int percent) {
    const int filled = std::clamp(percent * 20 / 100, 0, 20);
    return QString(filled, QChar(0x2593)) + QString(20 - filled, QChar(0x2591));
}

// Local time as hour, minute, day and month. tm_mon counts from 0, hence the + 1: 7 March at 09:05
// gives "--- resumed 09:05 07/03 ---".
std::string resume_separator() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("\n\n--- resumed {:02d}:{:02d} {:02d}/{:02d} ---\n\n", local.tm_hour, local.tm_min,
                       local.tm_mday, local.tm_mon + 1);
}

// Shortens only what goes to the status line and the log; error_ and the clipboard get the full
// text.
constexpr int FEED_LIMIT_CHARS = 50;

}  // namespace

// What reports from other threads reach: the controller while it lives.
// The destructor clears `owner` under the lock, so no report is posted to a
// controller being destroyed (posted ones die with its QObject).
struct DictationController::Guard {
    std::mutex mutex;
    DictationController* owner = nullptr;

    // The lock covers both the check and the posting, so the destructor cannot clear the owner in
    // between. The call itself runs later from the owner's event loop, outside this lock.
    template <typename F>
    void post(F&& call) {
        std::lock_guard lock(mutex);
        if (owner) QMetaObject::invokeMethod(owner, std::forward<F>(call), Qt::QueuedConnection);
    }
};

// Live transcription while recording: the streamer on the engine's own
// transcriber (so model and language switches reach live text too) and the
// one audio listener that feeds it.
struct DictationController::Live {
    std::shared_ptr<Guard> guard;
    // Declared before the streamer, which is built on a reference to it: members are destroyed in
    // reverse order, so the streamer goes first.
    std::shared_ptr<WhisperSTT> transcriber;  // kept alive as long as the streamer uses it
    // Shared with the audio listener, which may still be running a block
    // for a moment after it was removed.
    std::shared_ptr<StreamingTranscriber> streamer;
    // 0 means that no listener is registered; the code tests for it before removing or adding one.
    std::uint64_t listener = 0;
    bool awaiting_final = false;  // stopped; the final text is still to come
    bool discard_final = false;   // an error or a discard: the final text is not wanted
};

DictationController::DictationController(EngineBridge& bridge, DictationService& service, TellwiseSettings& settings,
                                         DictationSink& sink, QObject* parent)
    : QObject(parent), bridge_(bridge), service_(service), settings_(settings), sink_(sink) {
    // Callbacks on other threads hold this only weakly and reach the controller through it, so
    // they never keep a raw pointer that outlives the check.
    guard_ = std::make_shared<Guard>();
    guard_->owner = this;

    connect(&bridge_, &EngineBridge::state_changed, this, &DictationController::on_service_state);
    connect(&bridge_, &EngineBridge::transcription, this, &DictationController::on_service_text);
    connect(&bridge_, &EngineBridge::command_failed, this, &DictationController::on_command_failed);

    loading_timer_.setInterval(LOADING_TICK);
    connect(&loading_timer_, &QTimer::timeout, this, &DictationController::step_loading_tick);
    recording_timer_.setInterval(RECORDING_TICK);
    connect(&recording_timer_, &QTimer::timeout, this, &DictationController::step_recording_tick);
    processing_timer_.setInterval(PROCESSING_TICK);
    connect(&processing_timer_, &QTimer::timeout, this, &DictationController::step_processing_tick);
    // The warning covers the sub-status line for one interval, then the line gets back whatever
    // was last meant for it. The flag is cleared first, since set_status_() would otherwise store
    // the text for later again instead of showing it.
    warning_timer_.setSingleShot(true);
    warning_timer_.setInterval(WARNING_TIME);
    connect(&warning_timer_, &QTimer::timeout, this, [this] {
        warning_shown_ = false;
        set_status_(status_, warning_restore_);
    });
    // Polls while a close is pending, because the end of a transcription need not arrive here as
    // an event that leads to check_close_ready_().
    close_timer_.setInterval(std::chrono::milliseconds(100));
    connect(&close_timer_, &QTimer::timeout, this, &DictationController::check_close_ready_);

    // Set directly and without a signal: nothing can be connected to an object still under
    // construction. The window has to read the first status itself.
    status_ = "Loading model...";
    loading_timer_.start();
}

DictationController::~DictationController() {
    {
        // The lock is released before the streamer is torn down. Its worker may be in a callback
        // waiting for this mutex, and joining it with the mutex held would deadlock.
        std::lock_guard lock(guard_->mutex);
        guard_->owner = nullptr;
    }
    // An exception must not leave a destructor, as that would end the program, so shutdown errors
    // are only logged.
    try {
        if (live_) {
            if (live_->listener) service_.remove_audio_listener(live_->listener);
            service_.set_live_transcription(false);
            live_->streamer.reset();  // stops and joins the worker
        }
    } catch (...) {
        log().error(fmt::format("Live transcription shutdown error: {}", describe(std::current_exception())));
    }
}

// ---------------------------------------------------------------------------
// Engine hand-over

void DictationController::prepare_engine() {
    // Does nothing once the engine is ready, but may be called again after a failure, since only
    // engine_ready_ blocks it. The outcome reaches on_ready() in both cases: queued through the
    // guard when reported, directly when prepare() throws.
    if (engine_ready_) return;
    std::weak_ptr<Guard> guard = guard_;
    try {
        service_.prepare([guard](const std::string& error) {
            if (auto alive = guard.lock()) {
                const QString message = QString::fromStdString(error);
                alive->post([owner = alive->owner, message] { owner->on_ready(message); });
            }
        });
    } catch (...) {
        on_ready(QString::fromStdString(describe(std::current_exception())));
    }
}

// An empty error means success. After a failure engine_ready_ stays false, so toggle() keeps
// refusing to record.
void DictationController::on_ready(const QString& error) {
    try {
        loading_timer_.stop();
        if (!error.isEmpty()) {
            log().error("Engine init error: " + error.toStdString());
            engine_failed_ = true;
            error_ = error;
            emit error_changed(error_);
            set_status_("Engine Error", error.left(FEED_LIMIT_CHARS));
            emit engine_failed(error);
            return;
        }
        log().info("Engine init complete, updating UI...");
        engine_ready_ = true;
        engine_failed_ = false;
        set_status_(text_of("main.tap_to_speak", "Tap to speak"), text_of("main.press_hotkey", "Press Ctrl+Space"));
        // Builds the streamer now, so the first recording does not have to; start_() calls this
        // again in case the transcriber has changed since.
        ensure_live_();
        emit engine_became_ready();
        log().info("Engine ready!");
    } catch (...) {
        log().error(fmt::format("Engine ready handling failed: {}", describe(std::current_exception())));
    }
}

void DictationController::step_loading_tick() {
    if (engine_ready_ || engine_failed_) {
        loading_timer_.stop();
        return;
    }
    // The dots run 0, 1, 2, 3 and start again at 0, because the counter is taken modulo 4.
    set_status_("Loading model" + QString(loading_dots_ % 4, '.'), sub_status_);
    ++loading_dots_;
}

// ---------------------------------------------------------------------------
// Toggle

std::chrono::steady_clock::time_point DictationController::last_toggle_time() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_toggle_ns().load()));
}

void DictationController::set_clock(Clock clock) {
    clock_override() = std::move(clock);
}

// Puts back the starting value, so the next toggle passes the debounce whatever came before.
void DictationController::reset_toggle_debounce() {
    last_toggle_ns() = std::numeric_limits<std::int64_t>::min() / 2;
}

// Returns true when the toggle was acted on, which is not a promise that recording began: if the
// bridge refuses, on_command_failed() has already put the state back to idle and the result is
// still true.
bool DictationController::toggle(Trigger trigger) {
    try {
        // Voice triggers work in one direction only: a start cannot stop a recording and a stop
        // cannot begin one. They are turned away before the debounce time is stamped, so an
        // unusable voice command does not block a key press right after it.
        if (trigger == Trigger::VOICE_START && (state_ != AppState::IDLE || !engine_ready_)) return false;
        if (trigger == Trigger::VOICE_STOP && state_ != AppState::LISTENING) return false;
        // The recording limit must stop the recording even just after another toggle, so it
        // neither checks nor stamps the debounce time.
        if (trigger != Trigger::RECORDING_LIMIT) {
            const std::int64_t now = now_ns();
            const std::int64_t debounce = std::chrono::nanoseconds(TOGGLE_DEBOUNCE).count();
            if (now - last_toggle_ns().load() < debounce) {
                log().debug("Toggle ignored: pressed again within the debounce time");
                return false;
            }
            // Only accepted presses are stamped, so repeated presses inside the window do not
            // extend it. A press refused below, while processing or before the engine is ready,
            // has still been stamped and opens a new window.
            last_toggle_ns() = now;
        }
        if (state_ == AppState::PROCESSING) return false;
        if (!engine_ready_) {
            log().info("Engine not ready yet - please wait");
            return false;
        }
        if (state_ == AppState::LISTENING) {
            stop_and_transcribe_();
        } else {
            start_();
        }
        return true;
    } catch (...) {
        log().error(fmt::format("Toggle failed: {}", describe(std::current_exception())));
        return false;
    }
}

// The live feed is connected before the engine is told to record, so the streamer does not miss
// the first audio. LISTENING is set only once the bridge has accepted the start.
void DictationController::start_() {
    set_transcript_({});
    session_words_ = 0;
    stop_requested_ = false;
    if (!error_.isEmpty()) {
        error_.clear();
        emit error_changed(error_);
    }
    // The engine's running total before this recording; on_service_text() subtracts it to get the
    // length of this dictation alone.
    engine_seconds_at_start_ = service_.stats().total_duration;
    ensure_live_();
    if (live_ && live_->streamer) {
        try {
            // Flags left from an earlier, discarded recording would make on_live_final() drop this
            // one's text.
            live_->discard_final = false;
            live_->awaiting_final = false;
            live_->streamer->start();
            // One feed per microphone: a listener left from an earlier
            // dictation is reused, never doubled.
            if (!live_->listener) {
                // The listener holds the streamer weakly, so a registered feed does not keep alive
                // a streamer that ensure_live_() has replaced.
                std::weak_ptr<StreamingTranscriber> weak = live_->streamer;
                live_->listener = service_.add_audio_listener([weak](const AudioBlock& block) {
                    if (auto streamer = weak.lock()) streamer->feed_audio(block);
                });
            }
            service_.set_live_transcription(live_->listener != 0);
            if (live_->listener) log().info("Streaming transcription started - callback connected");
        } catch (...) {
            // Losing live text does not stop the dictation: the recording still starts below. When
            // the streamer is not running at the stop, the engine transcribes the recording
            // instead.
            log().error(fmt::format("Streamer start error: {}", describe(std::current_exception())));
            stop_live_(true);
        }
    }
    if (!bridge_.start()) {
        // Also takes down the live feed connected above, so nothing keeps running without a
        // recording.
        on_command_failed("The engine is busy - try again in a moment");
        return;
    }
    set_state_(AppState::LISTENING);
}

// Takes one of two routes. With a running streamer the final text comes through on_live_final();
// without one the engine transcribes and the text comes through on_service_text().
void DictationController::stop_and_transcribe_() {
    set_state_(AppState::PROCESSING);
    // Has to follow set_state_(), which resets the stage to "Preparing..." on entering PROCESSING.
    set_stage_("Finalizing...");
    if (live_running_()) {
        log().info("Stopping streaming transcriber (async)...");
        // The feed is cut before the streamer stops, so no new audio is handed to it while it
        // finishes.
        if (live_->listener) service_.remove_audio_listener(live_->listener);
        live_->listener = 0;
        // Must be set before the engine is stopped: on_service_state() ignores the engine's IDLE
        // while this is true, and would otherwise end the dictation before its text arrived.
        live_->awaiting_final = true;
        live_->streamer->stop(false);
        // The live transcript holds the words: the engine stops without
        // transcribing them a second time.
        bridge_.stop();
        return;
    }
    set_stage_("Stopping...");
    // Lets the ERROR branch of on_service_state() tell a failed transcription from a lost
    // microphone. It is cleared by the next start_().
    stop_requested_ = true;
    // Stops the capture and transcribes the recording on the engine's
    // threads: the UI thread never waits for either.
    if (!bridge_.toggle()) on_command_failed("The engine is busy - try again in a moment");
}

// ---------------------------------------------------------------------------
// Live transcription

bool DictationController::live_running_() const {
    return live_ && live_->streamer && live_->streamer->is_running();
}

bool DictationController::live_transcription_running() const {
    return live_running_();
}

// Takes effect when the next streamer is built. ensure_live_() keeps the present one as long as
// the engine's transcriber is the same, so a change does not reach a streamer that already exists.
void DictationController::set_streaming_config(const StreamingConfig& config) {
    streaming_config_ = config;
}

double DictationController::live_buffer_seconds() const {
    return live_ && live_->streamer ? live_->streamer->get_buffer_duration() : 0.0;
}

// Makes the streamer match the engine's current transcriber, or leaves things alone when it
// cannot. Errors are logged and not passed on, as dictation also works without live text.
void DictationController::ensure_live_() {
    std::shared_ptr<WhisperSTT> transcriber;
    try {
        transcriber = service_.transcriber();
    } catch (...) {
        log().error(fmt::format("Streamer init error: {}", describe(std::current_exception())));
        return;
    }
    if (!transcriber) {
        if (live_ && !live_running_() && !live_->awaiting_final) stop_live_(true);
        return;
    }
    // The engine made a new transcriber (after a lost microphone, say): the
    // streamer follows it rather than dictating with the old one.
    if (live_ && live_->transcriber == transcriber) return;
    // A streamer in use or still owing its final text is not replaced, since that text would be
    // lost. The next start_() tries again.
    if (live_ && (live_running_() || live_->awaiting_final)) return;
    if (!transcriber->is_loaded()) {
        log().warning("Cannot init streamer - Whisper not ready");
        return;
    }
    try {
        // The old listener has to go first: its id lives in the old Live, and once that is
        // replaced nothing could remove it.
        stop_live_(true);
        auto live = std::make_shared<Live>();
        live->guard = guard_;
        live->transcriber = transcriber;
        live->streamer = std::make_shared<StreamingTranscriber>(*transcriber, streaming_config_);
        std::weak_ptr<Guard> guard = guard_;
        // Each callback copies its data and posts it, so the handlers run on the controller's
        // thread. They capture the guard weakly and do nothing once it is gone.
        live->streamer->set_callbacks(
            [guard](const std::string& text, int chunk) {
                if (auto alive = guard.lock()) {
                    const QString q = QString::fromStdString(text);
                    alive->post([owner = alive->owner, q, chunk] { owner->on_live_partial(q, chunk); });
                }
            },
            [guard](const std::string& text, double seconds) {
                if (auto alive = guard.lock()) {
                    const QString q = QString::fromStdString(text);
                    alive->post([owner = alive->owner, q, seconds] { owner->on_live_final(q, seconds); });
                }
            },
            [guard](int percent) {
                if (auto alive = guard.lock())
                    alive->post([owner = alive->owner, percent] { owner->on_live_progress(percent); });
            });
        // Assigned only when the streamer and its callbacks are complete; an exception before this
        // point never leaves a half-built one in live_.
        live_ = std::move(live);
        log().info(fmt::format("Streaming transcriber initialized ({:g}s natural flow chunks)",
                               streaming_config_.chunk_duration_sec));
    } catch (...) {
        log().error(fmt::format("Streamer init error: {}", describe(std::current_exception())));
    }
}

// Disconnects the feed and asks the streamer to stop, without touching state_. With `discard` set,
// a final text that still arrives is dropped and closing does not wait for it.
void DictationController::stop_live_(bool discard) {
    if (!live_) return;
    try {
        if (live_->listener) service_.remove_audio_listener(live_->listener);
        live_->listener = 0;
        service_.set_live_transcription(false);
        // The flags describe a final text still to come, so they change only when a running
        // streamer could deliver one.
        if (live_->streamer && live_->streamer->is_running()) {
            live_->discard_final = discard;
            live_->awaiting_final = !discard;
            live_->streamer->stop(false);
        }
    } catch (...) {
        log().error(fmt::format("Streamer stop error: {}", describe(std::current_exception())));
    }
}

// The text replaces the transcript instead of being appended, and the word count covers all of it.
// A partial that was queued before the stop but arrives after it is ignored by the state check.
void DictationController::on_live_partial(const QString& text, int chunk_number) {
    try {
        if (is_blank(text) || state_ != AppState::LISTENING) return;
        set_transcript_(text);
        const int words = count_words(text.toStdString());
        set_status_(QString("Listening... %1 words").arg(words), QString("Chunk %1 transcribed").arg(chunk_number));
        emit recording_clock_changed(QString::fromUtf8("🎤 %1 words (live)").arg(words));
    } catch (...) {
        log().error(fmt::format("Live text handling failed: {}", describe(std::current_exception())));
    }
}

void DictationController::on_live_progress(int percent) {
    if (state_ != AppState::PROCESSING || !live_ || !live_->awaiting_final) return;
    // Real progress takes over from the time-based estimate; with the timer still running the two
    // would overwrite each other.
    processing_timer_.stop();
    progress_ = std::clamp(percent, 0, 100);
    emit progress_changed(progress_text(), progress_);
}

void DictationController::on_live_final(const QString& text, double seconds) {
    try {
        if (!live_) return;
        // Read before both flags are cleared. They are cleared before the text is handled, because
        // going idle checks for a pending close and would still see a text outstanding.
        const bool wanted = live_->awaiting_final && !live_->discard_final;
        live_->awaiting_final = false;
        live_->discard_final = false;
        service_.set_live_transcription(false);
        if (!wanted) {
            log().debug("Live final text dropped: its dictation was discarded");
            check_close_ready_();
            return;
        }
        log().info(fmt::format("Streaming final: {:.1f}s, {} chars", seconds, text.size()));
        last_duration_ = seconds;
        // Silence or an empty result ends the dictation with nothing copied or saved.
        if (is_blank(text)) {
            go_idle_();
            return;
        }
        handle_final_(text, seconds);
    } catch (...) {
        log().error(fmt::format("Live final text handling failed: {}", describe(std::current_exception())));
    }
}

// ---------------------------------------------------------------------------
// The service's reports

void DictationController::on_service_state(const DictationEvent& event) {
    try {
        // Read at the start because stop_live_() in the ERROR branch can change the flag.
        const bool live_final_due = live_ && live_->awaiting_final;
        switch (event.state) {
            case DictationState::LISTENING:
                if (state_ == AppState::PROCESSING) return;  // the stop is under way
                // Usually repeats what start_() has set, but it also restarts the recording clock,
                // so the clock and the limit count from the engine's report.
                set_state_(AppState::LISTENING);
                break;
            case DictationState::PROCESSING:
                set_state_(AppState::PROCESSING);
                set_stage_("Transcribing");
                break;
            case DictationState::IDLE:
                // Live text still to come: the window stays busy until it is saved.
                if (live_final_due) return;
                // The engine's IDLE that goes with a text arrives before the
                // text itself: that one is handled with the text.
                if (!event.text.empty()) return;
                if (state_ != AppState::IDLE) go_idle_();
                break;
            case DictationState::ERROR: {
                // A lost microphone leaves the engine stopped without anyone
                // asking; a failed transcription follows a stop the user asked
                // for, or an utterance the engine ended while still listening.
                const bool was_transcribing = !live_final_due && (stop_requested_ || service_.is_active());
                // Nothing of this recording may reach the next one.
                stop_live_(true);
                // Comes before the error texts below, since entering IDLE writes "Tap to speak"
                // over the status lines.
                set_state_(AppState::IDLE);
                processing_timer_.stop();
                recording_timer_.stop();
                if (was_transcribing) {
                    show_error_(QString::fromStdString(event.error.empty() ? "Transcription failed" : event.error));
                    set_status_("Transcription failed", error_.left(FEED_LIMIT_CHARS));
                } else {
                    show_error_(event.error.empty() ? QString("Microphone disconnected")
                                                    : QString::fromStdString(event.error));
                    set_status_("Microphone disconnected", "Reconnect and tap to restart");
                }
                break;
            }
        }
        check_close_ready_();
    } catch (...) {
        log().error(fmt::format("State change handling failed: {}", describe(std::current_exception())));
    }
}

void DictationController::on_service_text(const QString& text) {
    try {
        // The engine keeps only a running total, so the length is a difference: 120.0 s at the
        // start and 127.5 s now give 7.5 s. Without an increase the previous duration stays in
        // use.
        const double transcribed = service_.stats().total_duration - engine_seconds_at_start_;
        if (transcribed > 0.0) last_duration_ = transcribed;
        // Moves the baseline on, so a further text without a new start_() is measured from here
        // and not from the first recording.
        engine_seconds_at_start_ = service_.stats().total_duration;
        if (is_blank(text)) {
            go_idle_();
            return;
        }
        handle_final_(text, last_duration_);
    } catch (...) {
        log().error(fmt::format("Transcription handling failed: {}", describe(std::current_exception())));
    }
}

// Reached from the bridge's signal and directly when a start or toggle is refused. The status is
// written after set_state_(), which would otherwise replace the message with the hotkey hint.
void DictationController::on_command_failed(const QString& message) {
    try {
        log().error("Dictation could not start: " + message.toStdString());
        stop_live_(true);
        set_state_(AppState::IDLE);
        show_error_(message);
        set_status_(text_of("main.tap_to_speak", "Tap to speak"), message.left(FEED_LIMIT_CHARS));
        check_close_ready_();
    } catch (...) {
        log().error(fmt::format("Start failure handling failed: {}", describe(std::current_exception())));
    }
}

// ---------------------------------------------------------------------------
// The finished text

void DictationController::handle_final_(const QString& text, double seconds) {
    // In resume mode the full text is the old entry, the separator and the new words, while
    // duration and word count cover only the new part. An entry of 100 words resumed with 20 more
    // reports 20.
    const std::string new_text = text.toStdString();
    FinishedDictation dictation;
    dictation.new_text = new_text;
    dictation.text = resume_ ? resume_->base_text + resume_->separator + new_text : new_text;
    dictation.duration_seconds = seconds;
    dictation.words = count_words(new_text);
    if (resume_) {
        dictation.resume_target = resume_->entry_id;
        dictation.resume_base_text = resume_->base_text;
        dictation.resume_separator = resume_->separator;
    }

    set_transcript_(QString::fromStdString(dictation.text));
    session_words_ += dictation.words;
    try {
        // Copying comes before saving and has its own handler, so a clipboard failure does not
        // prevent the save, and a failed save still leaves the text on the clipboard.
        copy_dictated_text(dictation.text, "tellwise.ui");
        log().info(fmt::format("Copied to clipboard: {}...", dictation.text.substr(0, FEED_LIMIT_CHARS)));
    } catch (...) {
        log().error(fmt::format("Clipboard error: {}", describe(std::current_exception())));
    }
    bool saved = false;
    try {
        // The sink reports failure by throwing. In that case the session audio is not discarded,
        // resume mode stays on and dictation_saved is not emitted.
        sink_.save(dictation);
        saved = true;
    } catch (...) {
        log().error(fmt::format("Could not save the dictation: {}", describe(std::current_exception())));
        show_error_("Could not save the dictation: " + QString::fromStdString(describe(std::current_exception())));
    }
    if (saved) {
        // Only now is the audio no longer the only copy of these words.
        service_.discard_session_audio();
        // Resume mode ends here only after a successful save, so after a blank or failed dictation
        // the next recording still continues the same entry.
        if (resume_) {
            resume_.reset();
            emit resume_mode_changed(false, {});
        }
        emit dictation_saved(dictation);
    }
    // Runs whether or not the save worked; the error text survives, because going idle does not
    // clear error_.
    go_idle_();
}

void DictationController::go_idle_() {
    set_state_(AppState::IDLE);
    check_close_ready_();
}

// ---------------------------------------------------------------------------
// Resume, warnings, closing

std::optional<std::string> DictationController::resume_target() const {
    if (!resume_) return std::nullopt;
    return resume_->entry_id;
}

bool DictationController::resume_entry(const std::string& entry_id, const std::string& entry_text) {
    if (is_protected_state()) {
        warn_(state_ == AppState::LISTENING ? text_of("warnings.recording_in_progress", "⚠ Recording in progress")
                                            : text_of("warnings.processing_in_progress", "⚠ Processing audio..."));
        return false;
    }
    // Set before the toggle, so that set_state_() shows "RESUMING...". The separator carries the
    // time of this call, not of the save. If the toggle is refused, resume mode stays on and the
    // next start continues the entry.
    resume_ = Resume{entry_id, entry_text, resume_separator()};
    emit resume_mode_changed(true, QString::fromStdString(entry_id));
    set_transcript_(QString::fromStdString(entry_text));
    return toggle(Trigger::HISTORY);
}

void DictationController::exit_resume_mode() {
    if (!resume_) return;
    log().info("Exiting resume mode - returning to fresh dictation");
    resume_.reset();
    emit resume_mode_changed(false, {});
    set_transcript_({});
}

// True lets the caller go ahead with the click. While a dictation is under way it returns false
// and shows a warning instead.
bool DictationController::history_entry_clicked() {
    if (!is_protected_state()) return true;
    warn_(state_ == AppState::LISTENING ? text_of("warnings.recording_in_progress", "⚠ Recording in progress")
                                        : text_of("warnings.processing_in_progress", "⚠ Processing audio..."));
    return false;
}

void DictationController::warn_(const QString& warning) {
    // A second warning keeps what the first one covered, not the first warning.
    if (!warning_shown_) warning_restore_ = sub_status_;
    warning_shown_ = true;
    // Written and emitted directly, because set_status_() would put the text into warning_restore_
    // while a warning is showing.
    sub_status_ = warning;
    emit status_changed(status_, sub_status_);
    // Starting a running timer restarts it, so a second warning gets its full time.
    warning_timer_.start();
}

// ASK means a dictation is under way and the user has to decide, CLOSE means nothing is left to
// lose, and WAIT promises a close_ready signal once the remaining text has been dealt with.
DictationController::CloseAnswer DictationController::request_close() {
    if (state_ != AppState::IDLE) return CloseAnswer::ASK;
    if (service_.transcribing() || (live_ && live_->awaiting_final)) {
        // Quitting now would drop the text of audio that is already being
        // transcribed (after a lost microphone the state says IDLE).
        close_pending_ = true;
        close_timer_.start();
        return CloseAnswer::WAIT;
    }
    return CloseAnswer::CLOSE;
}

// Live text is discarded before the engine stops, so a late final is not saved. The closing itself
// is left to the caller.
void DictationController::discard_and_close() {
    stop_live_(true);
    bridge_.stop();
    set_state_(AppState::IDLE);
}

void DictationController::check_close_ready_() {
    if (!close_pending_) return;
    if (state_ != AppState::IDLE || service_.transcribing() || (live_ && live_->awaiting_final)) return;
    // Cleared before the signal, so a handler that leads back here does not emit close_ready a
    // second time.
    close_pending_ = false;
    close_timer_.stop();
    emit close_ready();
}

// ---------------------------------------------------------------------------
// State and what the card shows

void DictationController::set_state_(AppState state) {
    // Stored first and announced last: handlers of state_changed find the timers, clock and status
    // texts already matching the new state.
    state_ = state;
    const bool resuming = resume_.has_value();
    switch (state) {
        case AppState::IDLE:
            set_status_(text_of("main.tap_to_speak", "Tap to speak"), text_of("main.press_hotkey", "Press Ctrl+Space"));
            recording_timer_.stop();
            processing_timer_.stop();
            break;
        case AppState::LISTENING:
            set_status_(
                resuming ? text_of("status.resuming", "RESUMING...") : text_of("status.listening", "LISTENING..."),
                text_of("main.press_hotkey", "Press Ctrl+Space"));
            recording_started_ = now();
            recording_timer_.start();
            break;
        case AppState::PROCESSING:
            set_status_(text_of("status.processing", "PROCESSING..."), {});
            recording_timer_.stop();
            processing_started_ = now();
            // Progress and stage start afresh for each run; a caller wanting another stage name
            // sets it after this.
            progress_ = 0;
            stage_ = "Preparing...";
            processing_timer_.start();
            break;
    }
    emit state_changed(state);
}

void DictationController::set_status_(const QString& status, const QString& sub_status) {
    status_ = status;
    // A warning keeps the sub-status line for its time; what arrives
    // meanwhile is what comes back after it.
    if (warning_shown_) {
        warning_restore_ = sub_status;
    } else {
        sub_status_ = sub_status;
    }
    emit status_changed(status_, sub_status_);
}

void DictationController::set_transcript_(const QString& text) {
    transcript_ = text;
    emit transcript_changed(transcript_);
}

void DictationController::set_stage_(const QString& stage) {
    stage_ = stage;
    set_status_(stage, stage);
    emit stage_changed(stage_);
    emit progress_changed(progress_text(), progress_);
}

void DictationController::show_error_(const QString& error) {
    error_ = error;
    emit error_changed(error_);
}

// The first arg() call fills the first two markers together and the second fills the percentage;
// the final % is literal. At 45 percent the bar has 9 dark cells.
QString DictationController::progress_text() const {
    return QString("%1  %2  %3%").arg(stage_, progress_bar(progress_)).arg(progress_);
}

// Counts live while listening and otherwise shows the length of the last transcribed dictation, to
// one decimal: 12.34 becomes "12.3s".
QString DictationController::recording_clock_text() const {
    const double seconds = state_ == AppState::LISTENING ? seconds_since(recording_started_) : last_duration_;
    return QString::fromUtf8("⏺  %1s ").arg(seconds, 0, 'f', 1) + text_of("main.recorded", "recorded");
}

void DictationController::step_recording_tick() {
    if (state_ != AppState::LISTENING) return;
    emit recording_clock_changed(recording_clock_text());
    const std::int64_t limit = settings_.max_recording_seconds.get();
    // A limit of 0 or below means no limit.
    if (limit > 0 && seconds_since(recording_started_) >= static_cast<double>(limit)) {
        log().info(fmt::format("[Tellwise] Recording limit reached ({}s) - auto-stopping", limit));
        set_status_("Recording limit reached", "Transcribing...");
        toggle(Trigger::RECORDING_LIMIT);
    }
}

void DictationController::step_processing_tick() {
    if (state_ != AppState::PROCESSING) return;
    const double elapsed = seconds_since(processing_started_);
    // Processing is assumed to take 0.8 of the last known duration, which is that of an earlier
    // dictation until this one's text arrives. With 10 s the estimate is 8 s, so 4 s in shows 50
    // percent. The floor of 1 s avoids dividing by zero.
    const double estimate = std::max(0.8 * last_duration_, 1.0);
    // Held at 95, since only the arrival of the text shows that the work is done.
    progress_ = std::min(95, static_cast<int>(elapsed / estimate * 100.0));
    emit progress_changed(progress_text(), progress_);
}

}  // namespace tellwise
