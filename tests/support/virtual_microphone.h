#pragma once
// A private, user-mode PulseAudio whose null sink "vsink" is the default
// source through its monitor, with ALSA's default device routed to it: what
// play() sends into the sink is what PortAudio records from the default
// input, paced in real time. Everything lives in a temporary folder; this
// process's HOME, XDG_RUNTIME_DIR and PulseAudio variables point there while
// the object lives, and the daemon is killed (by its pid) when it goes, or
// when this process dies.
//
// ALSA also gets an output-only device named "speakers", so tests can try to
// record from a device without inputs.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace tellwise::test {

class VirtualMicrophone {
public:
    // Throws std::runtime_error, with the daemon's output, if it does not come up.
    VirtualMicrophone();
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    // Plays a sound file into the sink and returns when it has been played.
    void play(const std::filesystem::path& sound_file) const;
    // Speech from espeak-ng (22.05 kHz WAV) and a sine tone from sox, made in
    // the temporary folder.
    std::filesystem::path make_speech(const std::string& text) const;
    std::filesystem::path make_tone(double frequency_hz, double seconds) const;

    // True once a client records from the server with a running stream.
    // The server keeps what it hears for the stream from then on, though
    // the first blocks reach the client only about 2 s later.
    bool wait_for_recording_stream(std::chrono::milliseconds timeout) const;

    // Kills the daemon outright, as when the sound server crashes: every
    // open recording stream loses its microphone.
    void kill_daemon();
    // Stops the daemon in its tracks (SIGSTOP), as when the sound server
    // hangs: open streams get no more audio and no error either.
    void freeze_daemon();
    // Lets a frozen daemon go on (SIGCONT).
    void thaw_daemon();
    // A fresh daemon in the same place (after kill_daemon, or instead of it).
    void restart_daemon();
    bool running() const { return daemon_pid_ > 0; }

    const std::filesystem::path& folder() const { return dir_.path(); }
    // The variables a child process needs to reach this daemon.
    std::map<std::string, std::optional<std::string>> environment() const;

    // Writes the ALSA configuration that routes the default device to
    // PulseAudio (plus the output-only "speakers") into `home`.
    static void write_alsa_config(const std::filesystem::path& home);

private:
    void start_daemon();
    void stop_daemon(int sig);

    TempDir dir_;
    std::filesystem::path home_, runtime_;
    ScopedEnv env_;
    int daemon_pid_ = -1;
};

}  // namespace tellwise::test
