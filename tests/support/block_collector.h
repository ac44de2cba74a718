#pragma once
// Collects the blocks a capture delivers, with their arrival times, for
// tests that watch a live stream. Declare it before the capture it listens
// to: a test that ends early (a failed ASSERT) then stops the capture before
// the collector goes, instead of leaving the audio thread writing into it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "audio/audio_block.h"

namespace tellwise::test {

class BlockCollector {
public:
    using Clock = std::chrono::steady_clock;

    void add(const AudioBlock& block) {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(block);
            times_.push_back(Clock::now());
        }
        // Called after the lock is released, so a woken waiter can take it at once.
        changed_.notify_all();
    }
    // The count is the total since construction; returns false on timeout.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
    }
    // Returns a copy, which later arrivals do not change.
    std::vector<AudioBlock> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::vector<Clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AudioBlock> blocks_;
    std::vector<Clock::time_point> times_;
};

}  // namespace tellwise::test
