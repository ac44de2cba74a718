#include "voice_control/tone_player.h"

#include <fmt/format.h>
#include <portaudio.h>

#include <stdexcept>
#include <thread>

#include "audio/port_audio_library.h"
#include "core/lazy_loader.h"
#include "core/logging_config.h"
#include "platform/thread_name.h"

namespace tellwise {
namespace {

// How long the end of the program waits for a tone still playing: longer
// than the longest cue (300 ms) plus the device's latency.
constexpr auto EXIT_WAIT = std::chrono::seconds(2);

// Silence written around each tone. A sound server that mixes a new stream in
// at once may lose the stream's first few tens of milliseconds (PulseAudio
// rewinds its sink to start it), and stopping a stream may drop the part of
// the last period still queued; losing silence instead keeps a 100 ms cue
// whole.
constexpr int PADDING_MS = 50;

Logger& beep_log() { return get_logger("voice_control.beep"); }

void play_on_default_output(const std::vector<float>& samples, int sample_rate) {
    const auto library = get_audio_library();
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw std::runtime_error("no output device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 1;
    output.sampleFormat = paFloat32;
    // A roomy buffer: a tone written while the machine is busy must not
    // underrun into a gap that stretches it. A cue may start a moment later.
    output.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    PaStream* stream = nullptr;
    check_port_audio(Pa_OpenStream(&stream, nullptr, &output, sample_rate, paFramesPerBufferUnspecified, paClipOff,
                                   nullptr, nullptr),
                     "Error opening the output stream");
    struct Closer {
        PaStream* stream;
        ~Closer() { Pa_CloseStream(stream); }
    } closer{stream};
    check_port_audio(Pa_StartStream(stream), "Error starting the output stream");
    const std::vector<float> silence(static_cast<std::size_t>(sample_rate) * PADDING_MS / 1000, 0.0f);
    for (const std::vector<float>* part : {&silence, &samples, &silence}) {
        const PaError written = Pa_WriteStream(stream, part->data(), static_cast<unsigned long>(part->size()));
        // An underflow only means the device waited for us a moment.
        if (written != paOutputUnderflowed) check_port_audio(written, "Error playing the tone");
    }
    // Returns once everything written has been played.
    check_port_audio(Pa_StopStream(stream), "Error finishing the tone");
}

}  // namespace

TonePlayer::TonePlayer() {
    // Made before this player, so they are still there when it waits for its
    // threads as the program ends.
    beep_log();
    is_lazy_component_registered(AUDIO_COMPONENT);
}

TonePlayer::~TonePlayer() { wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(EXIT_WAIT)); }

TonePlayer& TonePlayer::instance() {
    static TonePlayer player;
    return player;
}

void TonePlayer::play(const Tone& tone) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->in_flight;
        ticket = state_->next_ticket++;
    }
    // Hands the device to the next tone in line, also when this one's thread
    // never ran.
    const auto done = [](State& state) {
        std::lock_guard lock(state.mutex);
        --state.in_flight;
        ++state.now_playing;
        state.idle.notify_all();
    };
    try {
        std::thread([state = state_, tone, ticket, done] {
            platform::set_current_thread_name("tw-beep");
            {
                // Tones sound in the order they were started: a mutex alone
                // would let a later thread in first.
                std::unique_lock lock(state->mutex);
                state->idle.wait(lock, [&] { return state->now_playing == ticket; });
            }
            try {
                play_on_default_output(synthesize_tone(tone), CUE_SAMPLE_RATE);
            } catch (const std::exception& e) {
                beep_log().debug(fmt::format("Beep failed: {}", e.what()));
            } catch (...) {
                beep_log().debug("Beep failed: unknown error");
            }
            done(*state);
        }).detach();
    } catch (...) {
        done(*state_);
        throw;
    }
}

int TonePlayer::in_flight() const {
    std::lock_guard lock(state_->mutex);
    return state_->in_flight;
}

bool TonePlayer::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return state_->in_flight == 0; });
}

}  // namespace tellwise
