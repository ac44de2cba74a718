#pragma once
// The most recent N items of a stream in a fixed array: pushing onto a full
// ring lets go of the oldest. Nothing is allocated after construction, so the
// audio callback may push on every block.
//
//   FixedRing<AudioBlock, 32> recent;
//   recent.push(block);           // audio thread, every block
//   recent[0];                    // the oldest held, recent[recent.size() - 1] the newest
//   recent.clear();
//
// Not thread-safe: its owner guards it.
#include <array>
#include <cstddef>

namespace tellwise {

template <class T, std::size_t N>
class FixedRing {
    static_assert(N > 0);

public:
    static constexpr std::size_t capacity() { return N; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push(T item) {
        slots_[(first_ + size_) % N] = std::move(item);  // on a full ring: the oldest slot
        if (size_ < N) {
            ++size_;
        } else {
            first_ = (first_ + 1) % N;
        }
    }

    // 0 is the oldest item held.
    const T& operator[](std::size_t i) const { return slots_[(first_ + i) % N]; }

    // Lets go of everything held (the slots are reset, not merely forgotten).
    void clear() {
        for (auto& slot : slots_) slot = T();
        first_ = 0;
        size_ = 0;
    }

private:
    std::array<T, N> slots_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tellwise
