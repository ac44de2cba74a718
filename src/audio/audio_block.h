#pragma once
// One block of microphone samples: 32-bit floats in [-1, 1], mono, 16 kHz.
//
// A block is immutable once made and shared by everyone who keeps it (the
// capture's queue, the detector's speech buffer, the recorder and the backup),
// so handing it on is a reference-count increment, never a copy of the
// samples. Copying an AudioBlock is cheap and thread-safe.
//
//   AudioBlock block(std::vector<float>(input, input + 512));
//   float first = block[0];
//   std::span<const float> all = block.samples();
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace tellwise {

class AudioBlock {
public:
    AudioBlock() = default;
    explicit AudioBlock(std::vector<float> samples)
        : data_(std::make_shared<const std::vector<float>>(std::move(samples))) {}
    AudioBlock(const float* samples, std::size_t count) : AudioBlock(std::vector<float>(samples, samples + count)) {}

    std::span<const float> samples() const { return data_ ? std::span<const float>(*data_) : std::span<const float>(); }
    const float* data() const { return data_ ? data_->data() : nullptr; }
    std::size_t size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }
    float operator[](std::size_t i) const { return (*data_)[i]; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size(); }

    // Two handles to the very same block (not merely equal samples).
    bool same_block(const AudioBlock& other) const { return data_ == other.data_; }

private:
    std::shared_ptr<const std::vector<float>> data_;
};

// A recording as a list of blocks. A deque, so appending stays constant-time
// however long the recording grows (no reallocation of the whole list on the
// audio thread).
using AudioBlockList = std::deque<AudioBlock>;

// The blocks joined end to end into one array.
std::vector<float> join_blocks(const AudioBlockList& blocks);
std::vector<float> join_blocks(std::span<const AudioBlock> blocks);

}  // namespace tellwise
