#pragma once
// Short sine tones that confirm voice commands to a user away from the
// screen.
//
//   tellwise::play_start_beep();   // returns at once; the tone plays on its own thread
//
// Each cue is synthesised in memory and played on the default output device
// by a short-lived thread of its own. A cue never throws and never waits for
// the sound: without an output device it logs a debug line on its thread and
// that is all. Cues started while another one plays are played after it, in
// the order they were started, so a start tone followed at once by the error
// tone is heard as two tones. PortAudio is only touched once the first cue
// plays. All functions are thread-safe.
#include <chrono>
#include <vector>

namespace tellwise {

enum class AudioCue { READY, START, STOP, ERROR, WAKE };

struct Tone {
    int frequency_hz = 0;
    int duration_ms = 0;
    double volume = 0.5;  // peak amplitude as a fraction of full scale
};

inline constexpr int CUE_SAMPLE_RATE = 44100;

// ready 800 Hz 150 ms 0.4; start 1000 Hz 150 ms 0.5; stop 600 Hz 200 ms 0.5;
// error 400 Hz 300 ms 0.6; wake 1200 Hz 100 ms 0.4.
Tone cue_tone(AudioCue cue);
// "ready", "start", "stop", "error", "wake".
const char* cue_name(AudioCue cue);

// N = the integer part of CUE_SAMPLE_RATE x duration samples, at times evenly
// spaced from 0 to the duration with both ends included; sample i =
// volume x sin(2 pi f t(i)). No fade in or out.
std::vector<float> synthesize_tone(const Tone& tone);

// Starts the cue's thread, then logs "[BEEP] Start beep played" (and so on).
void play_audio_cue(AudioCue cue);
void play_ready_beep();
void play_start_beep();
void play_stop_beep();
void play_error_beep();
void play_wake_beep();

// How many cues have been started and not finished playing.
int audio_cues_in_flight();
// Waits until every cue started so far has finished (a program that is about
// to end can let the last tone sound). False when `timeout` passed first.
bool wait_for_audio_cues(std::chrono::milliseconds timeout);

}  // namespace tellwise
