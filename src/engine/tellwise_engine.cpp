/*
 * Runs dictation from the microphone block to the finished text. Blocks pass through
 * process_audio_ to the voice detector and the listeners; the end of an utterance starts a
 * transcription on its own thread, whose result comes back as an event and a text callback.
 * init_components builds the components together, and other methods copy their shared pointers
 * under components_mutex_, so a thread can go on using one that has just been replaced. A lost
 * microphone takes the capture out, and the next start builds everything anew. Callbacks are
 * copied under a mutex and called outside it.
 */
#include "engine/tellwise_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cwctype>
#include <exception>
#include <future>
#include <locale>
#include <optional>

#include <fmt/format.h>

#include "audio/audio_buffer_backup.h"
#include "audio/audio_cleanup.h"
#include "audio/audio_capture.h"
#include "audio/chunked_recorder.h"
#include "audio/energy_vad.h"
#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "core/utf8.h"
#include "engine/whisper_model_provision.h"
#include "injection/keystroke_injector.h"
#include "platform/thread_name.h"
#include "stt/whisper_stt.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.engine"); }

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string trim(const std::string& text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// Upper case of one character in any script the C library knows (Whisper
// writes German, French, Greek, ... as well as English).
char32_t to_upper(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(std::toupper(static_cast<int>(c)));
    // Made once, at the first character outside ASCII. Where the system has no C.UTF-8 locale it
    // stays empty and such characters are returned unchanged.
    static const std::optional<std::locale> unicode = []() -> std::optional<std::locale> {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    // A 16-bit wchar_t cannot hold a character above 0xFFFF; the cast below would cut it down to a
    // different one.
    if (!unicode || (c > 0xFFFF && sizeof(wchar_t) < 4)) return c;
    return static_cast<char32_t>(std::toupper(static_cast<wchar_t>(c), *unicode));
}

std::string exception_text(const std::exception_ptr& error) {
    const ExceptionDescription description = describe_exception(error);
    return description.message.empty() ? description.type_name : description.message;
}

}  // namespace

TellwiseEngine::TellwiseEngine() : TellwiseEngine(get_settings()) {}

TellwiseEngine::TellwiseEngine(TellwiseSettings& settings) : settings_(settings) {}

TellwiseEngine::TellwiseEngine(TellwiseSettings& settings, ChunkedRecorder& recorder, AudioBufferBackup& backup)
    : settings_(settings), recorder_(&recorder), backup_(&backup) {}

TellwiseEngine::~TellwiseEngine() {
    enabled_ = false;
    {
        std::unique_lock lock(preload_mutex_);
        // The preload is awaited before capture_ is read, because it may still be about to store
        // one. The join that follows also covers the preload's callback, which runs after
        // preload_running_ is cleared.
        preload_finished_.wait(lock, [&] { return !preload_running_; });
    }
    if (preload_thread_.joinable()) preload_thread_.join();
    std::shared_ptr<AudioCapture> capture;
    {
        std::lock_guard lock(components_mutex_);
        capture = capture_;
    }
    if (capture) {
        capture->stop();
        // The capture may outlive us in a front end's hands: it must not call
        // back into a dead engine.
        capture->remove_callback(capture_callback_id_);
        capture->set_error_callback({});
    }
    // Transcription threads use this engine's callbacks and counters, so they must end before the
    // members go. The capture is detached first because its blocks can lead to further
    // transcriptions.
    transcription_threads_.join_all();
    release_threads_.join_all();
}

ChunkedRecorder& TellwiseEngine::recorder_ref_() {
    if (!recorder_) recorder_ = &get_recorder();
    return *recorder_;
}

AudioBufferBackup& TellwiseEngine::backup_ref_() {
    if (!backup_) backup_ = &get_audio_backup();
    return *backup_;
}

void TellwiseEngine::set_callbacks(StateCallback on_state_change, TranscriptionCallback on_transcription) {
    // An empty function becomes a null pointer, which is what emit_ and transcribe_ test for. The
    // shared pointer lets a call in progress keep its function alive while a new one is put in
    // place.
    auto state = on_state_change ? std::make_shared<const StateCallback>(std::move(on_state_change)) : nullptr;
    auto text = on_transcription ? std::make_shared<const TranscriptionCallback>(std::move(on_transcription))
                                 : nullptr;
    std::lock_guard lock(callbacks_mutex_);
    on_state_change_ = std::move(state);
    on_transcription_ = std::move(text);
}

void TellwiseEngine::set_status_callback(StatusCallback on_status) {
    auto status = on_status ? std::make_shared<const StatusCallback>(std::move(on_status)) : nullptr;
    std::lock_guard lock(callbacks_mutex_);
    on_status_ = std::move(status);
}

void TellwiseEngine::emit_(DictationEvent event) {
    // The state is stored before the callback runs, so it already has the reported value there,
    // and it changes even when no callback is set.
    state_ = event.state;
    std::shared_ptr<const StateCallback> callback;
    {
        std::lock_guard lock(callbacks_mutex_);
        callback = on_state_change_;
    }
    if (!callback) return;
    try {
        (*callback)(event);
    } catch (const std::exception& e) {
        log().error(fmt::format("State callback failed: {}", e.what()));
    }
}

void TellwiseEngine::report_status_(const std::string& text) {
    std::shared_ptr<const StatusCallback> callback;
    {
        std::lock_guard lock(callbacks_mutex_);
        callback = on_status_;
    }
    if (!callback) return;
    try {
        (*callback)(text);
    } catch (const std::exception& e) {
        log().error(fmt::format("Status callback failed: {}", e.what()));
    }
}

// ---------------------------------------------------------------------------
// Components

void TellwiseEngine::init_components() {
    {
        std::unique_lock lock(init_mutex_);
        if (initializing_) {
            // Someone else is at it (the preload, say): their result serves us.
            init_done_.wait(lock, [&] { return !initializing_; });
            if (capture()) return;
        }
        // Reached by a first caller and also by a waiter whose predecessor failed and left no
        // capture: that one tries again itself. The flag is set under the mutex, so one caller at
        // a time builds.
        initializing_ = true;
    }
    // Its destructor runs on every way out, exceptions included. Without it a failed model load
    // would leave initializing_ set and the waiters above blocked for good. The flag is cleared
    // under the mutex, so a waiter cannot miss the wake-up between its test and its wait.
    struct Finish {
        TellwiseEngine& engine;
        ~Finish() {
            {
                std::lock_guard lock(engine.init_mutex_);
                engine.initializing_ = false;
            }
            engine.init_done_.notify_all();
        }
    } finish{*this};

    log().info("Initializing Tellwise components...");
    const int sample_rate = static_cast<int>(settings_.sample_rate.get());
    AudioConfig audio_config;
    audio_config.sample_rate = sample_rate;
    if (const auto device = settings_.audio_device.get()) audio_config.device = static_cast<int>(*device);
    // From here on the parts are built in local variables and stored in the members only when all
    // have succeeded. If one throws, the members keep what they had.
    auto capture = std::make_shared<AudioCapture>(audio_config);

    VADConfig vad_config;
    vad_config.threshold = settings_.vad_threshold.get();
    vad_config.min_speech_ms = static_cast<int>(settings_.min_speech_ms.get());
    vad_config.min_silence_ms = static_cast<int>(settings_.min_silence_ms.get());
    vad_config.sample_rate = sample_rate;
    auto vad = std::make_shared<EnergyVAD>(vad_config, &recorder_ref_(), &backup_ref_());
    vad->set_callbacks([this] { emit_({DictationState::LISTENING, {}, 0.0, {}}); },
                       [this](const std::vector<float>& audio) {
                           // The live transcriber has these words already: a
                           // second transcription would deliver them twice.
                           if (live_transcription_) {
                               log().debug("Utterance end left to the live transcriber");
                               return;
                           }
                           on_speech_end(audio);
                       });

    // A size, a Hub repository id or a model folder.
    const std::string model_name = settings_.whisper_model.get();
    check_whisper_model_name(model_name);
    provide_whisper_model(model_name, [this](const std::string& status) { report_status_(status); });
    WhisperConfig whisper_config;
    if (const auto model_size = parse_model_size(model_name)) whisper_config.model_size = *model_size;
    else whisper_config.model = model_name;
    whisper_config.device = settings_.whisper_device.get();
    whisper_config.language = settings_.whisper_language.get();
    auto whisper = std::make_shared<WhisperSTT>(whisper_config);
    // Loading before the object is stored below means that a transcription never picks up a
    // WhisperSTT whose first load is still under way.
    whisper->load_model();

    auto injector = std::make_shared<KeystrokeInjector>(settings_.preserve_clipboard.get(), settings_.paste_delay.get());

    const auto callback_id = capture->add_callback([this](const AudioBlock& block) { process_audio_(block); });
    // source tells a late report of a replaced capture from one of the current capture. It is a
    // raw pointer that is only compared; a shared pointer here would let the capture keep itself
    // alive through its own callback.
    capture->set_error_callback(
        [this, source = capture.get()](const std::string& message) { on_audio_error_(source, message); });

    // The old capture is moved out under the lock but released after it, on another thread, so
    // components_mutex_ is not held while a stream is being stopped.
    std::shared_ptr<AudioCapture> replaced;
    {
        std::lock_guard lock(components_mutex_);
        replaced = std::move(capture_);
        capture_ = std::move(capture);
        capture_callback_id_ = callback_id;
        vad_ = std::move(vad);
        whisper_ = std::move(whisper);
        injector_ = std::move(injector);
    }
    release_capture_(std::move(replaced));
    log().info("All Tellwise components initialized successfully");

    try {
        AudioBufferBackup& backup = backup_ref_();
        if (backup.has_recovery_audio()) {
            backup.clear_backup();
            log().info("Cleared recovery audio - starting fresh");
        }
    } catch (const std::exception& e) {
        log().debug(fmt::format("Could not clear recovery audio: {}", e.what()));
    }
}

std::shared_ptr<AudioCapture> TellwiseEngine::capture() const {
    std::lock_guard lock(components_mutex_);
    return capture_;
}

std::shared_ptr<EnergyVAD> TellwiseEngine::vad() const {
    std::lock_guard lock(components_mutex_);
    return vad_;
}

std::shared_ptr<WhisperSTT> TellwiseEngine::whisper() const {
    std::lock_guard lock(components_mutex_);
    return whisper_;
}

std::shared_ptr<KeystrokeInjector> TellwiseEngine::injector() const {
    std::lock_guard lock(components_mutex_);
    return injector_;
}

void TellwiseEngine::release_whisper() {
    // Declared before the lock and so destroyed after it: if this is the last reference, the model
    // is freed once components_mutex_ is free again, and a slow release does not hold up the
    // getters.
    std::shared_ptr<WhisperSTT> released;
    std::lock_guard lock(components_mutex_);
    released = std::move(whisper_);  // freed here or by the last transcription holding it
}

void TellwiseEngine::release_vad() {
    std::shared_ptr<EnergyVAD> released;
    std::lock_guard lock(components_mutex_);
    released = std::move(vad_);
}

void TellwiseEngine::release_capture_(std::shared_ptr<AudioCapture> capture) {
    if (!capture) return;
    // The loss is reported on the capture's own callback thread, where the
    // stream may not be stopped: stop and drop it from a thread of our own.
    release_threads_.spawn("EngineAudioStop", [capture = std::move(capture)]() mutable {
        try {
            capture->stop();
        } catch (const std::exception& e) {
            log().debug(fmt::format("Stopping the lost capture: {}", e.what()));
        }
        capture.reset();
    });
}

// ---------------------------------------------------------------------------
// Preload

void TellwiseEngine::preload(std::function<void()> on_complete) {
    prepare([on_complete = std::move(on_complete)](const std::string& error) {
        if (error.empty() && on_complete) on_complete();
    });
}

void TellwiseEngine::prepare(std::function<void(const std::string& error)> on_done) {
    {
        std::unique_lock lock(preload_mutex_);
        // joinable() stays true after the preload thread has ended, since only the destructor
        // joins it. So an engine starts one preload thread at most, and a call after a failure
        // gets the stored error rather than a second attempt.
        if (preload_complete_ || preload_running_ || preload_thread_.joinable()) {
            log().debug("Preload already in progress or complete");
            const bool complete = preload_complete_;
            const bool failed = !preload_running_ && !complete;
            std::string error = preload_error_;
            // The mutex is given up first because on_done may call start or prepare, which lock it
            // again.
            lock.unlock();
            // A start since the failure may have made the components after all.
            if (failed && capture()) error.clear();
            if ((complete || failed) && on_done) on_done(error);
            return;
        }
        preload_callback_ = std::move(on_done);
        preload_running_ = true;
        log().info("Starting background preload of engine components...");
        preload_thread_ = std::thread([this] {
            platform::set_current_thread_name("EnginePreload");
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            try {
                init_components();
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                log().info(fmt::format("Engine preload complete in {:.1f}s - ready for instant recording!", elapsed));
                preload_complete_ = true;
            } catch (...) {
                error = exception_text(std::current_exception());
                if (error.empty()) error = "the engine could not be prepared";
                log().error(fmt::format("Preload failed: {}", error));
            }
            std::function<void(const std::string&)> callback;
            {
                std::lock_guard lock(preload_mutex_);
                // Cleared before the callback is called, so a callback may call start without
                // waiting for its own preload. The callback is moved out under the lock and called
                // outside it.
                preload_running_ = false;
                preload_error_ = error;
                callback = std::move(preload_callback_);
                preload_callback_ = nullptr;
            }
            preload_finished_.notify_all();
            if (callback) run_thread_guarded("EnginePreload", [&] { callback(error); });
        });
    }
}

bool TellwiseEngine::wait_for_ready(std::chrono::duration<double> timeout) {
    if (preload_complete_) return true;
    std::unique_lock lock(preload_mutex_);
    // With no preload ever asked for there is nothing to wait for. The result below is false after
    // a timeout as well as after a failed preload.
    if (!preload_running_ && !preload_thread_.joinable()) return false;
    preload_finished_.wait_for(lock, timeout, [&] { return !preload_running_; });
    return preload_complete_;
}

// ---------------------------------------------------------------------------
// Start and stop

void TellwiseEngine::start() {
    {
        std::unique_lock lock(preload_mutex_);
        if (preload_running_) {
            log().info("Waiting for preload to complete...");
            // This wait is bounded. If the preload is then still building and no earlier capture
            // exists, init_components goes on waiting for it without a limit.
            preload_finished_.wait_for(lock, DEFAULT_READY_TIMEOUT, [&] { return !preload_running_; });
        }
    }
    // A capture lost earlier is closed before a new stream opens.
    release_threads_.join_all();
    std::shared_ptr<AudioCapture> capture = this->capture();
    if (!capture) {
        init_components();
        capture = this->capture();
    }
    // -1 marks that no block has come yet. A mean of absolute values is never negative, so
    // input_level can tell this from silence, which is 0.0.
    input_level_ = -1.0;
    // enabled_ is set only after the stream has started. If this throws, enabled_ is left as it
    // was and no LISTENING event goes out; blocks that arrive before the flag is set are dropped
    // by process_audio_.
    capture->start();
    enabled_ = true;
    emit_({DictationState::LISTENING, {}, 0.0, {}});
    log().info("Tellwise ACTIVE - listening for speech");
}

void TellwiseEngine::stop() {
    // Cleared first, so that process_audio_ ignores blocks still arriving while the capture stops.
    // The detector is reset after that, when new blocks no longer reach it.
    enabled_ = false;
    input_level_ = -1.0;
    if (auto capture = this->capture()) capture->stop();
    if (auto vad = this->vad()) vad->reset();
    emit_({DictationState::IDLE, {}, 0.0, {}});
    log().info("Tellwise STOPPED");
}

void TellwiseEngine::toggle() {
    if (enabled_) {
        stop();
    } else {
        start();
    }
}

bool TellwiseEngine::finish() {
    EnergyVAD::TakenSpeech taken;
    if (auto vad = this->vad(); vad && vad->has_speech_data()) taken = vad->take_speech();
    stop();  // resets the detector: the recording was taken first
    const std::vector<float> audio = join_blocks(taken.blocks);
    const double seconds = static_cast<double>(audio.size()) / static_cast<double>(settings_.sample_rate.get());
    // The quiet before the onset does not make a click worth transcribing.
    if (seconds_after_onset_(audio.size(), taken.preroll_samples) <= MIN_RECOVERY_SECONDS) return false;
    log().info(fmt::format("Transcribing {:.1f}s recorded until the stop", seconds));
    // With a model loaded, a front end sees IDLE from stop, then PROCESSING, then IDLE or ERROR
    // with the result.
    on_speech_end(audio);
    return true;
}

void TellwiseEngine::toggle_keeping_speech() {
    if (enabled_) {
        finish();
    } else {
        start();
    }
}

EngineStats TellwiseEngine::stats() const {
    return {transcription_count_.load(), total_duration_.load()};
}

// ---------------------------------------------------------------------------
// Audio path (the capture's callback thread)

std::optional<double> TellwiseEngine::input_level() const {
    if (!enabled_) return std::nullopt;
    const double level = input_level_.load();
    if (level < 0.0) return std::nullopt;
    return level;
}

void TellwiseEngine::process_audio_(const AudioBlock& block) {
    if (!enabled_) return;
    // Samples of 0.5, -0.5, 0.1 and -0.1 give a level of 0.3. An empty block would divide by zero,
    // so it leaves the level alone.
    if (!block.empty()) {
        double sum = 0.0;
        for (const float sample : block.samples()) sum += std::fabs(sample);
        input_level_ = sum / static_cast<double>(block.size());
    }
    if (auto vad = this->vad()) vad->process_audio(block);
    std::shared_ptr<const std::vector<Listener>> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        // This copies just a pointer: add_audio_listener and remove_audio_listener do not change a
        // published list but put a new one in its place. The loop below therefore runs without the
        // mutex, and a listener may remove itself; one removed meanwhile can still get this block.
        listeners = listeners_;
    }
    for (const Listener& listener : *listeners) (*listener.call)(block);
}

std::uint64_t TellwiseEngine::add_audio_listener(AudioListener listener) {
    if (!listener) return 0;
    std::lock_guard lock(listeners_mutex_);
    auto changed = std::make_shared<std::vector<Listener>>(*listeners_);
    const std::uint64_t id = next_listener_id_++;
    changed->push_back({id, std::make_shared<const AudioListener>(std::move(listener))});
    listeners_ = std::move(changed);
    return id;
}

void TellwiseEngine::remove_audio_listener(std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto changed = std::make_shared<std::vector<Listener>>(*listeners_);
    std::erase_if(*changed, [&](const Listener& listener) { return listener.id == id; });
    listeners_ = std::move(changed);
}

void TellwiseEngine::discard_session_audio() {
    try {
        ChunkedRecorder& recorder = recorder_ref_();
        if (recorder.is_recording()) return;
        if (const auto folder = recorder.session_folder()) cleanup_session_audio(*folder);
    } catch (...) {
        log().error(fmt::format("Audio cleanup error: {}", exception_text(std::current_exception())));
    }
}

bool TellwiseEngine::transcribing() const {
    std::lock_guard lock(transcriptions_mutex_);
    return transcriptions_running_ > 0;
}

void TellwiseEngine::on_audio_error(const std::string& message) {
    // The caller names no capture, so the report is charged to the current one; with none, the
    // pointer is null and the report is ignored.
    on_audio_error_(capture().get(), message);
}

void TellwiseEngine::on_audio_error_(const AudioCapture* source, const std::string& message) {
    // Only the first report of the current capture counts: a failing stream
    // may report once per block until it is stopped.
    std::shared_ptr<AudioCapture> lost;
    std::shared_ptr<EnergyVAD> vad;
    {
        std::lock_guard lock(components_mutex_);
        if (!capture_ || capture_.get() != source) return;  // stale, or handled already
        // Moving the capture out marks the loss as handled: further reports fail the test above,
        // and the next start finds no capture and builds new components.
        lost = std::move(capture_);
        vad = vad_;
    }
    log().error("Audio error: " + message);
    enabled_ = false;

    // The recovered recording's result is reported after the error, whatever
    // the transcription's speed, so a front end ends on the text.
    std::promise<void> error_reported;
    // The recovery's thread waits on this gate while its PROCESSING event is sent from the current
    // thread, so the events come as PROCESSING, ERROR and then the result.
    std::shared_future<void> gate = error_reported.get_future().share();
    if (vad && vad->has_speech_data()) recover_audio_(*vad, gate);

    release_capture_(std::move(lost));
    // The reset has to follow recover_audio_, which takes the buffered speech out of the detector
    // first.
    if (vad) vad->reset();
    emit_({DictationState::ERROR, {}, 0.0, message});
    error_reported.set_value();
}

double TellwiseEngine::seconds_after_onset_(std::size_t samples, std::size_t preroll_samples) const {
    // The test prevents unsigned wrap-around: 3000 samples with 4000 of pre-roll give 0, not a
    // huge number. At 16000 samples a second, 24000 samples with 8000 of pre-roll give 1.0 s.
    const std::size_t after = samples > preroll_samples ? samples - preroll_samples : 0;
    return static_cast<double>(after) / static_cast<double>(settings_.sample_rate.get());
}

void TellwiseEngine::recover_audio_(EnergyVAD& vad, const std::shared_future<void>& gate) {
    const EnergyVAD::TakenSpeech taken = vad.take_speech();
    vad.force_silence();
    std::vector<float> audio = join_blocks(taken.blocks);

    ChunkedRecorder& recorder = recorder_ref_();
    if (recorder.is_recording()) {
        try {
            // The longer recording wins: 48000 samples on disk replace 32000 from memory, while
            // equal lengths keep the ones from memory. The session is read before finish_session
            // ends it.
            if (auto from_disk = recorder.get_all_audio(); from_disk && from_disk->size() > audio.size()) {
                audio = std::move(*from_disk);
                log().info("Using chunked recorder audio (longer than RAM buffer)");
            }
        } catch (const std::exception& e) {
            log().warning(fmt::format("Could not retrieve chunked recorder audio: {}", e.what()));
        }
        try {
            recorder.finish_session();
        } catch (...) {
            // the audio is in hand; the session's bookkeeping does not matter here
        }
    }

    AudioBufferBackup& backup = backup_ref_();
    if (!audio.empty()) {
        try {
            // Saved before the transcription starts, so a copy is already there if that fails.
            // audio is not moved here because it is transcribed below.
            backup.save_buffer(AudioBlockList{AudioBlock(audio)}, true);
            backup.flush();
            if (backup.has_recovery_audio()) {
                log().info("Emergency audio backup saved to disk");
            } else {
                log().error("Emergency backup failed: the recovery files were not written");
            }
        } catch (const std::exception& e) {
            log().error(fmt::format("Emergency backup failed: {}", e.what()));
        }
    }

    const double seconds = static_cast<double>(audio.size()) / static_cast<double>(settings_.sample_rate.get());
    // The session on disk begins with the same pre-roll as the buffer.
    if (seconds_after_onset_(audio.size(), taken.preroll_samples) <= MIN_RECOVERY_SECONDS)
        return;  // too short to transcribe; the backup keeps it
    try {
        log().info(fmt::format("Mic disconnected - transcribing {:.1f}s of buffered audio", seconds));
        // The backup goes once the text is out; if the transcription fails it
        // stays until components are next initialised.
        start_transcription_(std::move(audio), gate, [&backup](bool transcribed) {
            // The capture by reference binds to the backup object itself, not to the local name,
            // so it stays usable on the transcription thread after this function has returned.
            if (transcribed) backup.clear_backup();
        });
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to transcribe buffered audio: {}", e.what()));
    }
}

// ---------------------------------------------------------------------------
// Transcription

void TellwiseEngine::on_speech_end(const std::vector<float>& audio) {
    start_transcription_(audio, {}, {});
}

void TellwiseEngine::start_transcription_(std::vector<float> audio, std::shared_future<void> gate, Done done) {
    // This reference moves into the thread, so release_whisper cannot free the model in the middle
    // of a transcription.
    std::shared_ptr<WhisperSTT> whisper = this->whisper();
    // Without a model no event is sent and done is not called, so the backup of a recovered
    // recording is kept.
    if (!whisper) {
        log().warning("Whisper not initialized - cannot transcribe");
        return;
    }
    emit_({DictationState::PROCESSING, {}, 0.0, {}});
    {
        std::lock_guard lock(transcriptions_mutex_);
        // Counted before the thread exists, so that wait_for_transcriptions called right after
        // this cannot see zero too early.
        ++transcriptions_running_;
    }
    transcription_threads_.spawn(
        "Transcription", [this, audio = std::move(audio), whisper = std::move(whisper), gate = std::move(gate),
                          done = std::move(done)] {
            if (gate.valid()) gate.wait();
            transcribe_(audio, *whisper, done);
            {
                std::lock_guard lock(transcriptions_mutex_);
                // Lowered only after transcribe_ has delivered the result and called done, so a
                // count of zero means those callbacks have returned too.
                --transcriptions_running_;
            }
            transcriptions_changed_.notify_all();
        });
}

void TellwiseEngine::transcribe_(const std::vector<float>& audio, WhisperSTT& whisper, const Done& done) {
    bool transcribed = false;
    try {
        const double seconds = static_cast<double>(audio.size()) / static_cast<double>(settings_.sample_rate.get());
        // Added before the transcription runs, so a failed or blank one counts here as well;
        // transcription_count_ grows only for results with text.
        total_duration_.fetch_add(seconds);
        const WhisperTranscript result = whisper.transcribe(audio);
        log().info(fmt::format("Whisper result: '{}' (confidence: {:.2f})", result.text, result.confidence));
        // Divides the errors: what is thrown before this line is reported as ERROR, what is thrown
        // after it is only logged, as the model has done its work and done is told true.
        transcribed = true;
        if (!is_blank(result.text)) {
            const std::string text =
                post_process(result.text, settings_.auto_capitalize.get(), settings_.add_trailing_space.get());
            ++transcription_count_;
            emit_({DictationState::IDLE, text, result.confidence, {}});
            std::shared_ptr<const TranscriptionCallback> callback;
            {
                std::lock_guard lock(callbacks_mutex_);
                callback = on_transcription_;
            }
            if (callback) (*callback)(text);
        } else {
            emit_({DictationState::IDLE, {}, 0.0, {}});
        }
    } catch (...) {
        const std::string error = exception_text(std::current_exception());
        if (!transcribed) {
            log().error(fmt::format("Transcription error: {} ({})", error,
                                    describe_exception(std::current_exception()).type_name));
            emit_({DictationState::ERROR, {}, 0.0, error});
        } else {
            // The text is out; only the receiver of it failed.
            log().error(fmt::format("Transcription callback failed: {}", error));
        }
    }
    if (done) done(transcribed);
}

void TellwiseEngine::wait_for_transcriptions() {
    std::unique_lock lock(transcriptions_mutex_);
    // Returns at once when nothing runs. It must not be called from a transcription's own
    // callback: that transcription is still counted, so it would wait for itself.
    transcriptions_changed_.wait(lock, [&] { return transcriptions_running_ == 0; });
}

// ---------------------------------------------------------------------------
// Model and language

void TellwiseEngine::set_whisper_model(const std::string& name) {
    std::shared_ptr<WhisperSTT> whisper = this->whisper();
    if (!whisper) {
        log().warning("Whisper not initialized yet");
        return;
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Sizes in any case; repository ids and folders exactly as given.
    const std::string chosen = parse_model_size(lower) ? lower : name;
    try {
        check_whisper_model_name(chosen);
    } catch (const std::invalid_argument&) {
        log().warning("Invalid model name: " + name);
        return;
    }
    // Runs before the switch, so an exception here goes to the caller with set_model not yet
    // called, and the present model stays in use.
    provide_whisper_model(chosen, [this](const std::string& status) { report_status_(status); });
    whisper->set_model(chosen);
}

void TellwiseEngine::set_whisper_language(const std::string& code) {
    // The copy keeps the object alive during the call. Nothing here writes to settings_, which
    // init_components reads the language from when it builds a new transcriber.
    std::shared_ptr<WhisperSTT> whisper = this->whisper();
    if (!whisper) {
        log().warning("Whisper not initialized yet");
        return;
    }
    whisper->set_language(code);
}

// ---------------------------------------------------------------------------

std::string TellwiseEngine::post_process(const std::string& text, bool auto_capitalize, bool add_trailing_space) {
    // With both options on, " hello there " becomes "Hello there " and "done." becomes "Done."
    // with no space added.
    std::string out = trim(text);
    if (auto_capitalize && !out.empty()) {
        // Only the first character changes; the rest stays byte for byte.
        const unsigned char lead = static_cast<unsigned char>(out[0]);
        // The length of the first character is read from its lead byte: 0xC3 gives 2. A stray
        // continuation byte, 0x80 to 0xBF, gives 1, decodes to the replacement character and
        // leaves the text as it is.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::u32string first = decode_utf8(std::string_view(out).substr(0, length));
        if (first.size() == 1 && first[0] != REPLACEMENT_CHARACTER) {
            const char32_t upper = to_upper(first[0]);
            // The upper case form may take a different number of bytes, so the character is cut
            // off and encoded anew rather than overwritten. In "élan" the bytes C3 A9 become C3
            // 89.
            if (upper != first[0]) out = encode_utf8(upper) + out.substr(length);
        }
    }
    // Looking at the last byte is enough, as all five marks are ASCII. empty() is tested first
    // because back() needs at least one character.
    if (add_trailing_space && (out.empty() || std::string_view(".!?,:").find(out.back()) == std::string_view::npos))
        out += ' ';
    return out;
}

}  // namespace tellwise
