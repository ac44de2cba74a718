/*
 * Stands in for the engine by running each command on the caller's thread: its name goes into the
 * call list first, then it starts or ends the active state and fires the matching state event. A
 * start passes through the scripted hold and failure before it takes effect. One mutex guards the
 * script, the callbacks and the records, while the active flag and the state are atomics that can
 * be read without it. One condition variable serves both the held starts and the tests that wait
 * for calls, so each change wakes all waiters.
 */
#pragma once
// A scripted DictationService for window and bridge tests: it records every
// command with the thread it ran on, and the test fires the service's
// callbacks from any thread, the way the engine does (the callback copied
// under the lock, called outside it). Starts can be held (to keep a command
// running) or made to fail.
//
//   FakeDictationService service;
//   EngineBridge bridge(service);
//   bridge.toggle();
//   service.wait_for_calls(1);                  // {"toggle_keeping_speech", <command thread>}
//   std::thread([&] { service.fire_text("hello"); }).join();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/dictation_service.h"

namespace tellwise::test {

class FakeDictationService : public DictationService {
public:
    struct Call {
        std::string name;
        std::thread::id thread;
    };

    // --- DictationService

    void set_callbacks(StateCallback on_state_change, TranscriptionCallback on_transcription) override {
        std::lock_guard lock(mutex_);
        // Held by shared pointer so that a call in progress keeps its function alive when the
        // callback is replaced. An empty function is stored as null, which is what has_callbacks()
        // looks at.
        on_state_ = on_state_change ? std::make_shared<const StateCallback>(std::move(on_state_change)) : nullptr;
        on_text_ =
            on_transcription ? std::make_shared<const TranscriptionCallback>(std::move(on_transcription)) : nullptr;
    }
    void set_status_callback(StatusCallback on_status) override {
        std::lock_guard lock(mutex_);
        on_status_ = on_status ? std::make_shared<const StatusCallback>(std::move(on_status)) : nullptr;
    }
    void start() override {
        record("start");
        begin();
    }
    void stop() override {
        record("stop");
        end();
    }
    void toggle() override {
        record("toggle");
        active_ ? end() : begin();
    }
    // Acts just like toggle(); the recorded name is the difference.
    void toggle_keeping_speech() override {
        record("toggle_keeping_speech");
        active_ ? end() : begin();
    }
    bool is_active() const override { return active_; }
    DictationState state() const override { return state_; }
    EngineStats stats() const override {
        std::lock_guard lock(mutex_);
        return stats_;
    }
    std::optional<double> input_level() const override {
        std::lock_guard lock(mutex_);
        // Counts reads even while no level is set, so a test can see whether it is being polled.
        ++level_reads_;
        return level_;
    }

    // --- Script

    // Starts throw this message until cleared.
    void fail_starts(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        start_failure_ = std::move(message);
    }
    // Starts wait in the command until release_starts().
    void hold_starts() {
        std::lock_guard lock(mutex_);
        // Affects starts that reach the wait from now on; one that has passed it is not held.
        holding_ = true;
    }
    void release_starts() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // True once a start is waiting in hold_starts.
    bool start_held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void set_level(std::optional<double> level) {
        std::lock_guard lock(mutex_);
        level_ = level;
    }
    int level_reads() const {
        std::lock_guard lock(mutex_);
        return level_reads_;
    }
    void set_stats(EngineStats stats) {
        std::lock_guard lock(mutex_);
        stats_ = stats;
    }

    void fire_state(const DictationEvent& event) {
        // The state is stored before the callback runs, so a callback that asks for state() gets
        // the new one. `active_` is left alone: firing PROCESSING by hand does not make the
        // service active.
        state_ = event.state;
        if (auto callback = copy(on_state_)) (*callback)(event);
    }
    void fire_text(const std::string& text) {
        if (auto callback = copy(on_text_)) (*callback)(text);
    }
    void fire_status(const std::string& text) {
        if (auto callback = copy(on_status_)) (*callback)(text);
    }
    bool has_callbacks() const {
        std::lock_guard lock(mutex_);
        return on_state_ || on_text_ || on_status_;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> call_names() const {
        std::vector<std::string> names;
        // calls() returns a copy, so the lock is not held during the loop.
        for (const Call& call : calls()) names.push_back(call.name);
        return names;
    }
    // Counts from construction and accepts more than `count`. Returns false on time-out.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    // Called before the command acts, so a call is visible while its start is still held or is
    // about to fail.
    void record(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({name, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }
    void begin() {
        std::optional<std::string> failure;
        {
            std::unique_lock lock(mutex_);
            // With no hold set, held_ stays false and the wait below returns at once. With one,
            // held_ turns true under the same lock that the wait then gives up, so start_held()
            // means the start really is waiting.
            held_ = holding_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
            held_ = false;
            // Read after the wait, so a failure set during the hold still applies.
            failure = start_failure_;
        }
        // Thrown after the lock is released and before active_ is set.
        if (failure) throw std::runtime_error(*failure);
        // Set before the event is fired, so a callback that asks is_active() gets true.
        active_ = true;
        fire_state({DictationState::LISTENING, {}, 0.0, {}});
    }
    void end() {
        active_ = false;
        fire_state({DictationState::IDLE, {}, 0.0, {}});
    }
    // Takes the member by reference so that the pointer is read under the lock. The caller runs
    // the function after the lock is gone, so a callback may call the service again without
    // deadlock. It also means a callback can still be running after it was cleared.
    template <typename T>
    std::shared_ptr<const T> copy(const std::shared_ptr<const T>& callback) const {
        std::lock_guard lock(mutex_);
        return callback;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const StateCallback> on_state_;
    std::shared_ptr<const TranscriptionCallback> on_text_;
    std::shared_ptr<const StatusCallback> on_status_;
    std::vector<Call> calls_;
    std::optional<std::string> start_failure_;
    bool holding_ = false;
    bool held_ = false;
    std::optional<double> level_;
    mutable int level_reads_ = 0;
    EngineStats stats_;
    std::atomic<bool> active_{false};
    std::atomic<DictationState> state_{DictationState::IDLE};
};

}  // namespace tellwise::test
