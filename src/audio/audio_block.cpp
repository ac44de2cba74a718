/*
 * Flattens blocks into one newly allocated array, in list order; both overloads share one
 * template.
 */
#include "audio/audio_block.h"

#include <algorithm>

namespace tellwise {
namespace {

template <class Range>
std::vector<float> join(const Range& blocks) {
    std::size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    std::vector<float> out;
    // With the total known, say 512 + 256 = 768, no insert below reallocates.
    out.reserve(total);
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

std::vector<float> join_blocks(const AudioBlockList& blocks) { return join(blocks); }
std::vector<float> join_blocks(std::span<const AudioBlock> blocks) { return join(blocks); }

}  // namespace tellwise
