#pragma once
// A fixed-size first-in first-out ring for exactly one producing and one
// consuming thread at a time, without locks or allocation after
// construction: the hand-over from the audio callback to a writer thread.
#include <atomic>
#include <bit>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace tellwise {

template <class T>
class SpscRing {
public:
    // The capacity is rounded up to a power of two.
    explicit SpscRing(std::size_t capacity)
        : slots_(std::bit_ceil(capacity < 2 ? std::size_t{2} : capacity)), mask_(slots_.size() - 1) {}

    std::size_t capacity() const { return slots_.size(); }

    // Producer: false when the ring is full (the item is left untouched).
    bool try_push(T&& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) return false;
        slots_[tail & mask_] = std::move(item);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest item, or nullptr when empty. Valid until pop().
    T* front() {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[head & mask_];
    }
    // Consumer: drops the item front() returned (releasing what it holds).
    void pop() {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        slots_[head & mask_] = T();
        head_.store(head + 1, std::memory_order_release);
    }

    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    std::vector<T> slots_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the consumer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the producer
};

}  // namespace tellwise
