#pragma once
// Collects what a TellwiseEngine reports (state events, texts, status lines)
// from whichever engine thread reports it, and lets a test wait for it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tellwise_engine.h"

namespace tellwise::test {

class EngineEvents {
public:
    // Registers itself as the engine's callbacks.
    void attach(TellwiseEngine& engine);

    std::vector<DictationEvent> events() const;
    std::vector<std::string> texts() const;
    std::vector<std::string> statuses() const;
    // The event states in order, as their values ("listening", ...).
    std::vector<std::string> states() const;

    // Waits until `done` holds for the events seen so far.
    bool wait_until(const std::function<bool(const std::vector<DictationEvent>&)>& done,
                    std::chrono::milliseconds timeout);
    // Waits for an event with this state after the first `after` events.
    bool wait_for_state(DictationState state, std::chrono::milliseconds timeout, std::size_t after = 0);
    bool wait_for_text(std::chrono::milliseconds timeout);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DictationEvent> events_;
    std::vector<std::string> texts_;
    std::vector<std::string> statuses_;
};

}  // namespace tellwise::test
