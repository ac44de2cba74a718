#pragma once
// One field of the process-wide settings record. The record is shared by the
// UI thread and background threads (engine, transcription, sync); each field
// is read and written whole, so a reader on another thread sees either the
// old value or the new one. Reads return copies.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tellwise {

template <class T>
class Setting {
    static constexpr bool ATOMIC = std::is_arithmetic_v<T>;

public:
    Setting() = default;
    Setting(T value) : value_(std::move(value)) {}  // NOLINT: reads like a plain field
    Setting(const Setting& other) : value_(other.get()) {}
    Setting& operator=(const Setting& other) {
        if (this != &other) set(other.get());
        return *this;
    }
    Setting& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    T get() const {
        if constexpr (ATOMIC) {
            return value_.load(std::memory_order_relaxed);
        } else {
            std::lock_guard lock(mutex_);
            return value_;
        }
    }
    void set(T value) {
        if constexpr (ATOMIC) {
            value_.store(value, std::memory_order_relaxed);
        } else {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }
    }
    operator T() const { return get(); }  // NOLINT
    bool operator==(const T& other) const { return get() == other; }

private:
    using Storage = std::conditional_t<ATOMIC, std::atomic<T>, T>;
    struct NoMutex {};
    Storage value_{};
    [[no_unique_address]] mutable std::conditional_t<ATOMIC, NoMutex, std::mutex> mutex_;
};

}  // namespace tellwise
