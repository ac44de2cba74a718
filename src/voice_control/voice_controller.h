#pragma once
// Hands-free control: after the wake word "dictation", the command words
// start, stop, exit, dark, light and frost run the matching callback,
// confirmed by a tone.
//
//   tellwise::VoiceController voice({.on_start_recording = [&] { post_to_ui(toggle); },
//                                    .on_stop_recording = [&] { post_to_ui(toggle); }});
//   if (!voice.is_available()) log.info("VOSK model not found - voice control disabled");
//   else if (voice.start()) log.info("Voice control ACTIVE");
//   ...
//   voice.stop();
//
// The controller keeps its own microphone stream (16-bit, 16 kHz, mono,
// 8000-frame reads) beside the dictation capture and goes on listening while
// a dictation records, so "dictation stop" can end it. Callbacks run on the
// controller's listener thread, never on the caller's: hand UI work over to
// the UI thread. start, stop, pause, resume, get_stats and is_available may
// be called from any thread; stop may also be called from inside a callback.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "voice_control/audio_cues.h"
#include "voice_control/command_audio_input.h"
#include "voice_control/recognizer_backend.h"

namespace tellwise {

class Logger;
class VoiceCommandMatcher;

// Each may be empty.
struct VoiceControlCallbacks {
    std::function<void()> on_start_recording;
    std::function<void()> on_stop_recording;
    std::function<void()> on_close_app;
    std::function<void()> on_theme_dark;
    std::function<void()> on_theme_light;
    std::function<void()> on_theme_frost;
};

struct VoiceControlStats {
    int commands_heard = 0;
    int start_commands = 0;
    int stop_commands = 0;
    int close_commands = 0;
    int theme_commands = 0;  // dark, light and frost
    std::optional<double> start_time;  // seconds since the epoch of the last successful start
    bool running = false;
    double uptime_seconds = 0.0;  // since start_time; 0 when it never started
    bool vosk_available = false;  // a recognition model is loaded
    std::optional<std::string> model_path;
};

// What the controller is made of. Empty members get the real parts: Vosk, a
// PortAudio stream, the audio cues, the system clocks.
struct VoiceControlParts {
    std::shared_ptr<RecognizerBackend> recognizer_backend;
    // Opens the control stream; throws when it cannot.
    std::function<std::unique_ptr<CommandAudioInput>()> open_audio_input;
    std::function<void(AudioCue)> play_cue;
    // Seconds on a clock that never goes back: the command cooldowns and the
    // uptime.
    std::function<double()> monotonic_clock;
    // Seconds since the epoch: start_time.
    std::function<double()> wall_clock;
};

class VoiceController {
public:
    // How long stop() waits for the listener, which wakes at least once per
    // read (0.5 s).
    static constexpr double STOP_TIMEOUT_SECONDS = 2.0;

    // Without `vosk_model_path` the model folders are searched now (see
    // vosk_model_search.h); nothing else is loaded. A given folder that does
    // not exist leaves the controller without a model.
    explicit VoiceController(VoiceControlCallbacks callbacks = {},
                             std::optional<std::filesystem::path> vosk_model_path = std::nullopt,
                             VoiceControlParts parts = {});
    // Stops listening.
    ~VoiceController();
    VoiceController(const VoiceController&) = delete;
    VoiceController& operator=(const VoiceController&) = delete;

    // A model folder is known and the recogniser library can be used.
    bool is_available() const;
    // True when listening (also when it already was); false when it could not
    // start (with the error tone when the recogniser or the stream failed).
    bool start();
    // Ends listening and releases the stream, the recogniser and the model.
    // Harmless when not started.
    void stop();
    // Voice control keeps listening during recordings, so these do nothing.
    void pause() {}
    void resume() {}
    VoiceControlStats get_stats() const;

    const std::filesystem::path& model_path() const { return model_path_; }

private:
    struct Core;
    struct Session;

    bool set_up_recognizer(Session& session);
    bool set_up_audio(Session& session);
    static void listen_loop(std::shared_ptr<Core> core, std::shared_ptr<Session> session);

    Logger& log_;
    std::filesystem::path model_path_;
    // What the listener needs, shared with it so that a listener that ends
    // late never touches a controller that is gone.
    std::shared_ptr<Core> core_;

    mutable std::mutex control_mutex_;  // start, stop, get_stats
    std::shared_ptr<Session> session_;
    std::thread listener_;
    std::optional<double> start_time_;       // wall clock
    std::optional<double> start_monotonic_;  // for the uptime
};

}  // namespace tellwise
