/*
 * Opens the default input device as a blocking PortAudio stream and hands out its samples through
 * read. The constructor either leaves a running stream in stream_ or throws, so read and the
 * destructor need no null check. library_ is set before the first Pa_ call and released after the
 * destructor body, which keeps PortAudio initialised for the stream's whole life.
 */
#include "voice_control/port_audio_command_input.h"

#include <portaudio.h>

#include <climits>

#include "audio/port_audio_library.h"
#include "voice_control/voice_control_constants.h"

namespace tellwise {

PortAudioCommandInput::PortAudioCommandInput() : library_(get_audio_library()) {
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) check_port_audio(paDeviceUnavailable, "No default input device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = CHANNELS;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
    PaStream* stream = nullptr;
    check_port_audio(Pa_OpenStream(&stream, &input, nullptr, SAMPLE_RATE, CHUNK_SIZE, paClipOff, nullptr, nullptr),
                     "Error opening the voice-control stream");
    // The destructor does not run when a constructor throws, so a stream that opened but failed to
    // start is closed here.
    if (const PaError started = Pa_StartStream(stream); started != paNoError) {
        Pa_CloseStream(stream);
        check_port_audio(started, "Error starting the voice-control stream");
    }
    stream_ = stream;
}

PortAudioCommandInput::~PortAudioCommandInput() {
    // Errors while closing are of no use to anyone any more.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
}

void PortAudioCommandInput::read(std::span<std::int16_t> frames) {
    if (frames.size() > static_cast<std::size_t>(LONG_MAX)) check_port_audio(paBadBufferPtr, "Read too large");
    const PaError r = Pa_ReadStream(stream_, frames.data(), static_cast<unsigned long>(frames.size()));
    if (r == paInputOverflowed) return;
    check_port_audio(r, "Error reading the voice-control stream");
}

}  // namespace tellwise
