/*
 * Maps each cue to a tone, computes its samples and hands playback to the shared TonePlayer. The
 * play functions all go through play_audio_cue, which turns a playback exception into a warning so
 * that a missing sound does not disturb the command being confirmed. The two waiting functions ask
 * the same player, so they cover cues from every caller.
 */
#include "voice_control/audio_cues.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "core/logging_config.h"
#include "voice_control/tone_player.h"

namespace tellwise {

Tone cue_tone(AudioCue cue) {
    switch (cue) {
        case AudioCue::READY: return {800, 150, 0.4};
        case AudioCue::START: return {1000, 150, 0.5};
        case AudioCue::STOP: return {600, 200, 0.5};
        case AudioCue::ERROR: return {400, 300, 0.6};
        case AudioCue::WAKE: return {1200, 100, 0.4};
    }
    // A value outside the enumerators gets a tone of zero duration, for which synthesize_tone
    // returns no samples.
    return {};
}

const char* cue_name(AudioCue cue) {
    switch (cue) {
        case AudioCue::READY: return "ready";
        case AudioCue::START: return "start";
        case AudioCue::STOP: return "stop";
        case AudioCue::ERROR: return "error";
        case AudioCue::WAKE: return "wake";
    }
    return "";
}

std::vector<float> synthesize_tone(const Tone& tone) {
    // The integer part of rate x seconds, in whole numbers so that 150 ms is
    // exactly 6,615 samples.
    const long long count = static_cast<long long>(CUE_SAMPLE_RATE) * tone.duration_ms / 1000;
    // Also catches negative durations, which would turn into a huge size in the cast below.
    if (count <= 0) return {};
    std::vector<float> samples(static_cast<std::size_t>(count));
    const double seconds = tone.duration_ms / 1000.0;
    // Dividing by count - 1 puts the last sample exactly at the end: 150 ms has 6,614 steps
    // between its 6,615 samples. A single sample has no step, and the check avoids dividing by
    // zero.
    const double step = count > 1 ? seconds / static_cast<double>(count - 1) : 0.0;
    for (long long i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * step;
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(tone.volume * std::sin(2.0 * std::numbers::pi * tone.frequency_hz * t));
    }
    return samples;
}

void play_audio_cue(AudioCue cue) {
    auto& log = get_logger("voice_control.beep");
    std::string name = cue_name(cue);
    try {
        TonePlayer::instance().play(cue_tone(cue));
    } catch (const std::exception& e) {
        log.warning(fmt::format("Could not play {} beep: {}", name, e.what()));
        return;
    }
    // Capitalises the name for the log line, "start" to "Start"; the arithmetic relies on a
    // lower-case ASCII first letter.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    log.info(fmt::format("[BEEP] {} beep played", name));
}

void play_ready_beep() { play_audio_cue(AudioCue::READY); }
void play_start_beep() { play_audio_cue(AudioCue::START); }
void play_stop_beep() { play_audio_cue(AudioCue::STOP); }
void play_error_beep() { play_audio_cue(AudioCue::ERROR); }
void play_wake_beep() { play_audio_cue(AudioCue::WAKE); }

int audio_cues_in_flight() { return TonePlayer::instance().in_flight(); }

bool wait_for_audio_cues(std::chrono::milliseconds timeout) { return TonePlayer::instance().wait_idle(timeout); }

}  // namespace tellwise
