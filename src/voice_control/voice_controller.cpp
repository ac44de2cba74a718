/*
 * Runs hands-free control on a listener thread: audio chunks go from the input to the recogniser,
 * its JSON to the matcher, and a matched command to a counter, a cue and a callback. Core holds
 * what outlasts a run, such as the callbacks, the matcher and the counters; Session holds one
 * run's stream and recogniser. The listener shares ownership of both and does not use the
 * controller object, so it can finish after the controller is gone. control_mutex_ serialises
 * start, stop and get_stats, and is taken before a session's mutex or stats_mutex.
 */
#include "voice_control/voice_controller.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <vector>

#include "core/logging_config.h"
#include "platform/thread_name.h"
#include "voice_control/port_audio_command_input.h"
#include "voice_control/voice_command_matcher.h"
#include "voice_control/voice_control_constants.h"
#include "voice_control/vosk_backend.h"
#include "voice_control/vosk_model_search.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

// How long the listener rests after an error before it reads again.
constexpr auto ERROR_PAUSE = std::chrono::milliseconds(500);

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Fills only the empty slots, so a caller can replace one part and keep the rest. It runs before
// Core is built, because the matcher takes its clock from the filled parts.
VoiceControlParts with_real_parts(VoiceControlParts parts) {
    if (!parts.recognizer_backend) parts.recognizer_backend = std::make_shared<VoskBackend>();
    if (!parts.open_audio_input)
        parts.open_audio_input = [] { return std::make_unique<PortAudioCommandInput>(); };
    if (!parts.play_cue) parts.play_cue = play_audio_cue;
    if (!parts.monotonic_clock) parts.monotonic_clock = steady_seconds;
    if (!parts.wall_clock) parts.wall_clock = epoch_seconds;
    return parts;
}

std::string grammar_json() {
    nlohmann::json phrases = nlohmann::json::array();
    for (std::string_view phrase : VOICE_CONTROL_GRAMMAR) phrases.push_back(phrase);
    return phrases.dump();
}

// What running each command means.
struct CommandAction {
    int VoiceControlStats::*counter;
    AudioCue cue;
    std::function<void()> VoiceControlCallbacks::*callback;
    const char* before_call;     // logged before the callback, or null
    const char* after_call;      // logged after it returned, or null
    const char* failure;         // "... callback failed"
    const char* when_missing;    // warning when the callback is absent, or null
};

// The rows are function-local statics, so the returned reference stays valid. Exit is logged
// before its callback, the others after it, so a start, stop or theme change that throws logs its
// failure without a success line.
const CommandAction& action_for(VoiceCommand command) {
    static const CommandAction exit{&VoiceControlStats::close_commands, AudioCue::STOP,
                                    &VoiceControlCallbacks::on_close_app, "App closing via voice command", nullptr,
                                    "Close app callback failed", "No on_close_app callback set"};
    static const CommandAction dark{&VoiceControlStats::theme_commands, AudioCue::START,
                                    &VoiceControlCallbacks::on_theme_dark, nullptr,
                                    "Theme changed to DARK via voice command", "Theme dark callback failed", nullptr};
    static const CommandAction light{&VoiceControlStats::theme_commands, AudioCue::START,
                                     &VoiceControlCallbacks::on_theme_light, nullptr,
                                     "Theme changed to LIGHT via voice command", "Theme light callback failed", nullptr};
    static const CommandAction frost{&VoiceControlStats::theme_commands, AudioCue::START,
                                     &VoiceControlCallbacks::on_theme_frost, nullptr,
                                     "Theme changed to FROST via voice command", "Theme frost callback failed", nullptr};
    static const CommandAction stop{&VoiceControlStats::stop_commands, AudioCue::STOP,
                                    &VoiceControlCallbacks::on_stop_recording, nullptr,
                                    "Recording stopped via voice command", "Stop recording callback failed",
                                    "No on_stop_recording callback set"};
    static const CommandAction start{&VoiceControlStats::start_commands, AudioCue::START,
                                     &VoiceControlCallbacks::on_start_recording, nullptr,
                                     "Recording started via voice command", "Start recording callback failed",
                                     "No on_start_recording callback set"};
    switch (command) {
        case VoiceCommand::EXIT: return exit;
        case VoiceCommand::DARK: return dark;
        case VoiceCommand::LIGHT: return light;
        case VoiceCommand::FROST: return frost;
        case VoiceCommand::STOP: return stop;
        case VoiceCommand::START: break;
    }
    return start;
}

}  // namespace

// Shared by the controller and its listeners. The matcher and the counters live here rather than
// in Session, so the cooldown and the totals carry over from one run to the next. parts is
// declared before matcher because members are initialised in that order and matcher reads
// parts.monotonic_clock; p has been moved from by then.
struct VoiceController::Core {
    Core(Logger& l, VoiceControlCallbacks c, VoiceControlParts p)
        : log(l), callbacks(std::move(c)), parts(std::move(p)), matcher(l, parts.monotonic_clock) {}

    // On the listener thread.
    void execute(VoiceCommand command) {
        const CommandAction& action = action_for(command);
        {
            // Released before the cue and the callback, so a callback that calls get_stats does
            // not lock stats_mutex twice.
            std::lock_guard lock(stats_mutex);
            ++counts.commands_heard;
            ++(counts.*action.counter);
        }
        parts.play_cue(action.cue);
        const std::function<void()>& callback = callbacks.*action.callback;
        if (!callback) {
            if (action.when_missing) log.warning(action.when_missing);
            return;
        }
        // Whatever the callback throws becomes a log line and an error cue, and listening goes on.
        // The catch-all matters because listen_loop handles only std::exception; anything else
        // would leave the thread function and end the program.
        try {
            if (action.before_call) log.info(action.before_call);
            callback();
            if (action.after_call) log.info(action.after_call);
        } catch (const std::exception& e) {
            log.error(fmt::format("{}: {}", action.failure, e.what()));
            parts.play_cue(AudioCue::ERROR);
        } catch (...) {
            log.error(fmt::format("{}: unknown error", action.failure));
            parts.play_cue(AudioCue::ERROR);
        }
    }

    Logger& log;
    const VoiceControlCallbacks callbacks;
    const VoiceControlParts parts;
    VoiceCommandMatcher matcher;
    mutable std::mutex stats_mutex;
    VoiceControlStats counts;  // only the counters are used
};

// One listening run, from start to stop. The listener holds it too: when it
// has to be left running past stop's wait, it releases the stream and the
// recogniser itself as it ends.
struct VoiceController::Session {
    ~Session() {
        input.reset();       // the stream first,
        recognizer.reset();  // then the recogniser with its model
    }

    // Read by the listener without the mutex, hence atomic. stop still clears it under the mutex,
    // so a listener about to wait on changed cannot miss the notification.
    std::atomic<bool> running{false};
    std::unique_ptr<CommandRecognizer> recognizer;
    std::unique_ptr<CommandAudioInput> input;

    std::mutex mutex;
    std::condition_variable changed;  // running cleared, or finished set
    bool finished = false;
};

VoiceController::VoiceController(VoiceControlCallbacks callbacks, std::optional<fs::path> vosk_model_path,
                                 VoiceControlParts parts)
    : log_(get_logger("voice_control")),
      core_(std::make_shared<Core>(log_, std::move(callbacks), with_real_parts(std::move(parts)))) {
    // With no path given a search runs. A given path that is not a folder leaves model_path_ empty
    // without a search: the object is still built, but is_available and start then return false.
    // The error_code overload keeps a file-system error from throwing.
    if (!vosk_model_path) {
        model_path_ = find_vosk_model();
    } else if (std::error_code ec; fs::is_directory(*vosk_model_path, ec)) {
        model_path_ = *vosk_model_path;
    } else {
        log_.warning(fmt::format("VOSK model folder not found: {}", vosk_model_path->string()));
    }
    log_.info("VoiceController initialized (optimized mode)");
}

VoiceController::~VoiceController() { stop(); }

bool VoiceController::is_available() const {
    return !model_path_.empty() && core_->parts.recognizer_backend->is_available();
}

bool VoiceController::set_up_recognizer(Session& session) {
    if (model_path_.empty()) {
        log_.error("No VOSK model path - cannot initialize");
        return false;
    }
    try {
        RecognizerBackend& backend = *core_->parts.recognizer_backend;
        // Done before create, so that output from loading the model is silenced too.
        backend.silence_library_log();
        session.recognizer = backend.create(model_path_, SAMPLE_RATE, grammar_json());
        CommandRecognizer& recognizer = *session.recognizer;
        // Each facility is optional: older recognisers lack some of them.
        if (recognizer.set_endpointer_mode_short())
            log_.info("EndpointerMode.SHORT enabled");
        else
            log_.debug("Endpointer mode not supported by this VOSK version - using its default");
        if (recognizer.set_endpointer_delays(3.0, 0.3, 10.0))
            log_.info("Custom endpointer delays set (0.3s after speech)");
        else
            log_.debug("Endpointer delays not supported by this VOSK version - using its defaults");
        if (recognizer.set_words(true))
            log_.info("Word-level detection enabled");
        else
            log_.debug("Word-level results not supported by this VOSK version");
        log_.info(fmt::format("VOSK recognizer ready with a grammar of {} phrases", VOICE_CONTROL_GRAMMAR.size()));
        return true;
    } catch (const std::exception& e) {
        session.recognizer.reset();
        log_.error(fmt::format("VOSK initialization failed: {}", e.what()));
        return false;
    }
}

bool VoiceController::set_up_audio(Session& session) {
    try {
        session.input = core_->parts.open_audio_input();
        if (!session.input) throw std::runtime_error("no audio input");
        log_.info("Audio capture initialized (16kHz, mono, 16-bit)");
        return true;
    } catch (const std::exception& e) {
        log_.error(fmt::format("Audio initialization failed: {}", e.what()));
        return false;
    }
}

bool VoiceController::start() {
    std::lock_guard lock(control_mutex_);
    if (session_ && session_->running) {
        log_.warning("Voice control already running");
        return true;
    }
    if (model_path_.empty()) {
        log_.error("Voice control unavailable - no VOSK model");
        return false;
    }
    if (!core_->parts.recognizer_backend->is_available()) {
        log_.error("Voice control unavailable - no VOSK library");
        return false;
    }
    auto session = std::make_shared<Session>();
    // The recogniser comes first: the PortAudio input starts its stream in its constructor, and
    // loading a model after that would leave chunks unread. If the first step fails the second is
    // skipped, and the local session releases whatever was set up.
    if (!set_up_recognizer(*session) || !set_up_audio(*session)) {
        core_->parts.play_cue(AudioCue::ERROR);
        return false;
    }
    // Set before the thread exists, since listen_loop tests it at once and would end.
    session->running = true;
    const double wall = core_->parts.wall_clock();
    const double monotonic = core_->parts.monotonic_clock();
    // The ready tone is queued before the listener can queue a command's.
    core_->parts.play_cue(AudioCue::READY);
    try {
        // Assigning over a joinable std::thread would terminate the program; stop joins or
        // detaches before it lets a session go, so listener_ is free here.
        listener_ = std::thread(listen_loop, core_, session);
    } catch (const std::system_error& e) {
        log_.error(fmt::format("Voice control listener could not start: {}", e.what()));
        core_->parts.play_cue(AudioCue::ERROR);
        return false;
    }
    // Stored only once the thread has been created, so a failed start leaves session_ empty and
    // start can be tried again.
    session_ = std::move(session);
    start_time_ = wall;
    start_monotonic_ = monotonic;
    log_.info("Voice control STARTED - Say 'Dictation start' to start, 'Dictation stop' to stop, "
              "'Dictation exit' to close");
    return true;
}

// Without a session it only logs, so it can be called repeatedly. After a join the controller
// holds the last reference, and the reset closes the stream before stop returns; after a detach
// the listener's reference keeps it open until the loop ends.
void VoiceController::stop() {
    std::lock_guard lock(control_mutex_);
    if (session_) {
        {
            std::lock_guard session_lock(session_->mutex);
            session_->running = false;
        }
        session_->changed.notify_all();
        if (listener_.joinable()) {
            if (listener_.get_id() == std::this_thread::get_id()) {
                // Called from a callback: the listener ends after it returns.
                listener_.detach();
            } else {
                // The listener may be inside a callback or a blocking read, which takes about 0.5
                // s for 8000 frames at 16000 a second, so this waits for finished with a limit
                // instead of joining outright.
                std::unique_lock session_lock(session_->mutex);
                const bool ended = session_->changed.wait_for(
                    session_lock, std::chrono::duration<double>(STOP_TIMEOUT_SECONDS), [&] { return session_->finished; });
                session_lock.unlock();
                if (ended) {
                    listener_.join();
                } else {
                    log_.warning(fmt::format(
                        "Voice control listener still busy after {:.1f} s - it releases the microphone when it ends",
                        STOP_TIMEOUT_SECONDS));
                    listener_.detach();
                }
            }
        }
        // The stream, then the recogniser and its model, unless a late
        // listener still holds them and lets go of them itself.
        session_.reset();
    }
    log_.info("Voice control STOPPED");
}

VoiceControlStats VoiceController::get_stats() const {
    std::lock_guard lock(control_mutex_);
    // The copy brings the counters; the fields after it are filled from the controller's own
    // state. vosk_available tells whether a session exists, and uptime is 0.0 until a start has
    // succeeded.
    VoiceControlStats stats;
    {
        std::lock_guard stats_lock(core_->stats_mutex);
        stats = core_->counts;
    }
    stats.start_time = start_time_;
    stats.running = session_ && session_->running;
    stats.uptime_seconds = start_monotonic_ ? core_->parts.monotonic_clock() - *start_monotonic_ : 0.0;
    stats.vosk_available = session_ != nullptr;
    if (!model_path_.empty()) stats.model_path = model_path_.string();
    return stats;
}

// Takes both shared pointers by value: they keep the core and the session alive for as long as the
// loop runs, even when stop has detached the thread.
void VoiceController::listen_loop(std::shared_ptr<Core> core, std::shared_ptr<Session> session) {
    platform::set_current_thread_name("tw-voice");
    Logger& log = core->log;
    log.info("Voice control listen loop started");
    std::vector<std::int16_t> frames(CHUNK_SIZE);
    while (session->running) {
        try {
            session->input->read(frames);
            if (!session->running) break;
            CommandRecognizer& recognizer = *session->recognizer;
            // accept_waveform returns true at the end of an utterance, when a final result is
            // ready. Otherwise the partial text is tried, so a command can run before the
            // utterance has ended; the same text in the final result then counts as a duplicate
            // for 2.0 s.
            const auto command = recognizer.accept_waveform(frames)
                                     ? core->matcher.handle_final_result(recognizer.result())
                                     : core->matcher.handle_partial_result(recognizer.partial_result());
            if (command) core->execute(*command);
        } catch (const std::exception& e) {
            if (!session->running) break;
            log.error(fmt::format("Listen loop error: {}", e.what()));
            std::unique_lock lock(session->mutex);
            // Waiting on changed rather than sleeping lets stop cut the pause short.
            session->changed.wait_for(lock, ERROR_PAUSE, [&] { return !session->running; });
        }
    }
    log.info("Voice control listen loop ended");
    {
        // Set under the mutex, so that stop cannot test finished and then miss the notification.
        // The closing log line comes first, so it is written before a stop that saw finished
        // returns.
        std::lock_guard lock(session->mutex);
        session->finished = true;
    }
    session->changed.notify_all();
}

}  // namespace tellwise
