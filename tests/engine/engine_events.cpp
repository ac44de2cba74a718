/*
 * Stores what the engine's callbacks deliver in three vectors behind one mutex, so a test can read
 * or await results that arrive on other threads. Readers get copies, and the waits for events and
 * texts share one condition variable. The callbacks capture this object, so it must outlive the
 * engine's use of them.
 */
#include "engine_events.h"

namespace tellwise::test {

void EngineEvents::attach(TellwiseEngine& engine) {
    engine.set_callbacks(
        [this](const DictationEvent& event) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            // Notifying after the lock is released lets a woken waiter take the mutex at once.
            changed_.notify_all();
        },
        [this](const std::string& text) {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(text);
            }
            changed_.notify_all();
        });
    // Status lines wake nobody, as no wait looks at them.
    engine.set_status_callback([this](const std::string& status) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    });
}

std::vector<DictationEvent> EngineEvents::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> EngineEvents::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::vector<std::string> EngineEvents::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<std::string> EngineEvents::states() const {
    std::vector<std::string> out;
    // events() takes the lock itself; locking here too would deadlock, as the mutex is not
    // recursive.
    for (const auto& e : events()) out.emplace_back(dictation_state_value(e.state));
    return out;
}

std::size_t EngineEvents::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool EngineEvents::wait_until(const std::function<bool(const std::vector<DictationEvent>&)>& done,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it must not call this object's readers. It is
    // tested before sleeping, so earlier events count.
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool EngineEvents::wait_for_state(DictationState state, std::chrono::milliseconds timeout, std::size_t after) {
    return wait_until(
        [&](const std::vector<DictationEvent>& events) {
            // With after = 2 the search starts at the third event; with fewer events it just waits
            // on.
            for (std::size_t i = after; i < events.size(); ++i)
                if (events[i].state == state) return true;
            return false;
        },
        timeout);
}

bool EngineEvents::wait_for_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A text from earlier in the test satisfies this at once.
    return changed_.wait_for(lock, timeout, [&] { return !texts_.empty(); });
}

}  // namespace tellwise::test
