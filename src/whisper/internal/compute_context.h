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
};

}  // namespace tellwise::whisper
