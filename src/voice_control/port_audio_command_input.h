#pragma once
// The voice-control stream on PortAudio's default input: 16-bit, mono,
// SAMPLE_RATE, CHUNK_SIZE frames per buffer, read blocking. It runs beside
// the dictation capture on the same device and holds the process-wide
// PortAudio session (get_audio_library) while open, so closing it never
// ends PortAudio under the dictation capture.
#include <memory>

#include "voice_control/command_audio_input.h"

namespace tellwise {

class PortAudioLibrary;

class PortAudioCommandInput final : public CommandAudioInput {
public:
    // Opens and starts the stream. Throws PortAudioError (a std::runtime_error)
    // when there is no input device or it refuses the format.
    PortAudioCommandInput();
    ~PortAudioCommandInput() override;
    PortAudioCommandInput(const PortAudioCommandInput&) = delete;
    PortAudioCommandInput& operator=(const PortAudioCommandInput&) = delete;

    // An input overflow (we read too late and the device dropped frames) is
    // not an error: the frames read are still good.
    void read(std::span<std::int16_t> frames) override;

private:
    std::shared_ptr<PortAudioLibrary> library_;
    void* stream_ = nullptr;  // PaStream*
};

}  // namespace tellwise
