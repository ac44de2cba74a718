#pragma once
// The per-model working state of the kernels: the matmul engine with its
// cached primitives and the scratch buffers reused from call to call. A
// context serves one thread at a time.
#include <cstdint>
#include <vector>

#include "whisper/internal/kernels/cpu_kernels.h"
#include "whisper/internal/kernels/matmul_engine.h"

namespace tellwise::whisper {

struct ComputeContext {
    MatmulEngine mm;
    cpu::KernelScratch scratch;
    std::vector<std::int8_t> quantized;
    std::vector<std::uint8_t> quantized_u8;  // q + 128, for the packed int8 products
    std::vector<float> row_scales;
    std::vector<std::int32_t> accumulators;
    // Working memory of a window's encoding, and then of the decoder's start
    // on it (the cross-attention's keys and values before their final
    // layout): the two never run at once, so they share it.
    std::vector<float> window_scratch;
};

}  // namespace tellwise::whisper
