#pragma once
// The signal tw_audio_probe records: every sample differs from its
// neighbours, so a lost, repeated or reordered block shows.
#include <cstddef>
#include <cstdint>

namespace tellwise::test {

inline constexpr std::size_t PROBE_BLOCK = 512;

inline float probe_sample(std::size_t index) {
    const std::uint32_t h = static_cast<std::uint32_t>(index) * 2654435761u;
    return static_cast<float>(h % 20001u) / 20000.0f - 0.5f;
}

}  // namespace tellwise::test
