#pragma once
// What the processor offers the hand-written kernels. The AVX-512 kernels
// run only where every extension they use is present; elsewhere the plain
// C++ versions (and oneDNN's own dispatch) take over.
namespace tellwise::whisper {

struct CpuFeatures {
    bool avx512 = false;  // F, BW, DQ, VL and F16C: the float32 kernels
    bool vnni = false;    // AVX512-VNNI: the int8 kernels
    bool bf16 = false;    // AVX512-BF16: the bfloat16 attention
};

// Detected once. Setting TELLWISE_WHISPER_PLAIN_KERNELS=1 in the environment
// turns every extension off, so the plain kernels can be checked on any
// machine.
const CpuFeatures& cpu_features();

}  // namespace tellwise::whisper
