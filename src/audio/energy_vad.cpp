#include "audio/energy_vad.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "audio/audio_buffer_backup.h"
#include "audio/chunked_recorder.h"
#include "core/logging_config.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.vad"); }

}  // namespace

const char* vad_state_name(VADState state) {
    switch (state) {
        case VADState::SILENCE: return "silence";
        case VADState::SPEECH_START: return "speech_start";
        case VADState::SPEAKING: return "speaking";
        case VADState::SPEECH_END: return "speech_end";
    }
    // Reached only by a value outside the enum.
    return "silence";
}

// The process-wide recorder and backup are requested only for a null pointer, so a detector given
// its own does not create them.
EnergyVAD::EnergyVAD(VADConfig config, ChunkedRecorder* recorder, AudioBufferBackup* backup)
    : config_(config),
      recorder_(recorder ? *recorder : get_recorder()),
      backup_(backup ? *backup : get_audio_backup()) {
    log().info("Using Energy-based VAD");
}

void EnergyVAD::set_callbacks(SpeechStartCallback on_speech_start, SpeechEndCallback on_speech_end) {
    std::lock_guard lock(callbacks_mutex_);
    on_speech_start_ = std::move(on_speech_start);
    on_speech_end_ = std::move(on_speech_end);
}

EnergyVAD::SpeechEndCallback EnergyVAD::speech_end_callback() const {
    std::lock_guard lock(callbacks_mutex_);
    return on_speech_end_;
}

double EnergyVAD::rms(const AudioBlock& block) {
    // Avoids 0/0, which would give NaN; an empty block counts as silence.
    if (block.empty()) return 0.0;
    double sum = 0.0;
    for (const float s : block) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(block.size()));
}

std::pair<VADState, double> EnergyVAD::process_audio(const AudioBlock& block) {
    const double energy = rms(block);
    const double threshold = std::max(config_.energy_threshold, NOISE_FLOOR * 2);
    const double probability = std::clamp((energy - threshold) / threshold, 0.0, 1.0);
    const double block_ms = static_cast<double>(block.size()) / (config_.sample_rate / 1000.0);
    const bool is_speech = energy > threshold;

    bool speech_started = false, speech_ended = false;
    double accumulated_ms = 0.0;
    AudioBlockList onset;
    {
        std::lock_guard lock(mutex_);
        if (state_ == VADState::SILENCE) {
            if (is_speech) {
                if (speech_buffer_.empty()) take_lead_in_locked();  // a possible onset
                speech_buffer_.push_back(block);
                speech_ms_ += block_ms;
                if (speech_ms_ >= config_.min_speech_ms) {
                    state_ = VADState::SPEECH_START;
                    speech_started = true;
                    accumulated_ms = speech_ms_;
                    onset = speech_buffer_;
                    preroll_.clear();  // all of it is in the recording now
                } else {
                    // Should the run break, it leads in to a later onset.
                    preroll_.push({block, true});
                }
            } else {
                // Only an unbroken run of speech blocks starts speech; the
                // blocks stay in the ring as audio before a later onset.
                speech_ms_ = 0.0;
                speech_buffer_.clear();
                preroll_samples_ = 0;
                preroll_.push({block, false});
            }
        } else if (state_ == VADState::SPEAKING || state_ == VADState::SPEECH_START) {
            speech_buffer_.push_back(block);
            backup_.save_buffer(speech_buffer_);
            recorder_.add_audio(block);
            if (is_speech) {
                silence_ms_ = 0.0;
                speech_ms_ += block_ms;
            } else {
                silence_ms_ += block_ms;
                if (silence_ms_ >= config_.min_silence_ms) {
                    state_ = VADState::SPEECH_END;
                    speech_ended = true;
                }
            }
        }
    }

    if (speech_started) {
        log().info(fmt::format("Speech detected - accumulated {}ms", static_cast<long long>(accumulated_ms)));
        // The onset is the first syllable of what was said, led in by the
        // pre-roll: the session starts with both, so the recording read back
        // at speech end is whole.
        recorder_.start_session();
        for (const auto& block : onset) recorder_.add_audio(block);
        SpeechStartCallback on_start;
        {
            std::lock_guard lock(callbacks_mutex_);
            on_start = on_speech_start_;
        }
        if (on_start) on_start();
        std::lock_guard lock(mutex_);
        if (state_ == VADState::SPEECH_START) state_ = VADState::SPEAKING;  // unless reset meanwhile
    }
    if (speech_ended) on_speech_end();
    return {state(), probability};
}

void EnergyVAD::on_speech_end() {
    std::optional<std::vector<float>> recording;
    bool from_disk = false;
    double duration = 0.0;
    if (recorder_.is_recording()) {
        try {
            recording = recorder_.get_all_audio();
            from_disk = true;
        } catch (const std::exception& e) {
            // An unreadable chunk: the speech buffer still holds the recording.
            log().warning(fmt::format("Could not read the session audio back: {}", e.what()));
        }
        try {
            duration = recorder_.finish_session().duration_seconds;
        } catch (const std::exception& e) {
            log().error(fmt::format("Could not finish the recording session: {}", e.what()));
        }
    }
    if (from_disk) {
        log().info(fmt::format("Speech ended - duration: {:.1f}s (from disk)", duration));
    } else {
        AudioBlockList blocks;
        {
            std::lock_guard lock(mutex_);
            blocks = speech_buffer_;
        }
        if (!blocks.empty()) recording = join_blocks(blocks);
        duration = recording ? static_cast<double>(recording->size()) / config_.sample_rate : 0.0;
        log().info(fmt::format("Speech ended - duration: {:.1f}s", duration));
    }

    SpeechEndCallback on_end = speech_end_callback();
    if (recording && on_end) {
        try {
            on_end(*recording);
        } catch (const std::exception& e) {
            // The detector must still return to silence.
            log().error(fmt::format("Speech end callback failed: {}", e.what()));
        }
    }
    backup_.clear_backup();

    AudioBlockList dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    drop_buffer_locked(dropped);
    speech_ms_ = 0.0;
    silence_ms_ = 0.0;
    state_ = VADState::SILENCE;
}

void EnergyVAD::take_lead_in_locked() {
    // Back from the newest block heard: over loud blocks and short quiet
    // stretches, until PREROLL_BLOCKS quiet blocks in a row lead in.
    std::size_t from = preroll_.size();
    std::size_t quiet_run = 0;
    while (from > 0 && quiet_run < PREROLL_BLOCKS) {
        --from;
        quiet_run = preroll_[from].speech ? 0 : quiet_run + 1;
    }
    preroll_samples_ = 0;
    for (std::size_t i = from; i < preroll_.size(); ++i) {
        speech_buffer_.push_back(preroll_[i].block);
        preroll_samples_ += preroll_[i].block.size();
    }
}

void EnergyVAD::drop_buffer_locked(AudioBlockList& into) {
    into.swap(speech_buffer_);
    speech_buffer_.clear();
    preroll_samples_ = 0;
    // What the ring holds leads in to the buffer just dropped (or taken):
    // it must not lead in to another recording as well.
    preroll_.clear();
}

void EnergyVAD::reset() {
    AudioBlockList dropped;
    {
        std::lock_guard lock(mutex_);
        state_ = VADState::SILENCE;
        drop_buffer_locked(dropped);
        speech_ms_ = 0.0;
        silence_ms_ = 0.0;
    }
    try {
        if (recorder_.is_recording()) recorder_.finish_session();
    } catch (...) {
        // ignored: stopping must not fail over the session's bookkeeping
    }
    // The recovery files stay; only the memory of the blocks goes.
    backup_.release_buffer();
}

VADState EnergyVAD::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

AudioBlockList EnergyVAD::get_speech_buffer() const {
    std::lock_guard lock(mutex_);
    return speech_buffer_;
}

void EnergyVAD::clear_speech_buffer() {
    AudioBlockList dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    drop_buffer_locked(dropped);
}

bool EnergyVAD::has_speech_data() const {
    std::lock_guard lock(mutex_);
    return !speech_buffer_.empty();
}

AudioBlockList EnergyVAD::take_speech_buffer() { return take_speech().blocks; }

EnergyVAD::TakenSpeech EnergyVAD::take_speech() {
    TakenSpeech taken;
    std::lock_guard lock(mutex_);
    taken.preroll_samples = preroll_samples_;
    drop_buffer_locked(taken.blocks);
    return taken;
}

void EnergyVAD::force_silence() {
    std::lock_guard lock(mutex_);
    state_ = VADState::SILENCE;
    preroll_.clear();  // the recording it led in to was taken
    speech_ms_ = 0.0;
    silence_ms_ = 0.0;
}

}  // namespace tellwise
