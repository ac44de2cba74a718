#pragma once
// Plays the cue tones: one detached thread per tone, played one after the
// other on PortAudio's default output. The process-wide player is made on
// the first cue; when the program ends it gives tones still playing a
// moment to finish, so no playing thread outlives the logging and the
// PortAudio session it uses.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voice_control/audio_cues.h"

namespace tellwise {

class TonePlayer {
public:
    static TonePlayer& instance();

    // Starts a thread that synthesises the tone and plays it. Throws
    // std::system_error when the thread cannot be started. Synthesis and
    // playback errors are logged at debug level on that thread as
    // "Beep failed: …".
    void play(const Tone& tone);

    int in_flight() const;
    bool wait_idle(std::chrono::milliseconds timeout) const;

    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    TonePlayer();

    // Shared with the playing threads, so a thread finishing late never
    // touches a player that is gone.
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable idle;
        int in_flight = 0;
        // One tone at a time on the device, in the order they were started.
        std::uint64_t next_ticket = 0;
        std::uint64_t now_playing = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tellwise
