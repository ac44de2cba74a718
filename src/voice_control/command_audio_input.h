#pragma once
// The microphone stream voice control reads from: 16-bit mono samples at
// SAMPLE_RATE, read in blocks of CHUNK_SIZE frames.
#include <cstdint>
#include <span>

namespace tellwise {

class CommandAudioInput {
public:
    // Stops and closes the stream.
    virtual ~CommandAudioInput() = default;
    // Fills `frames`, waiting until they have been recorded. Throws
    // std::runtime_error when the stream fails.
    virtual void read(std::span<std::int16_t> frames) = 0;
};

}  // namespace tellwise
