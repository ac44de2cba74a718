/*
 * Asks the processor on the first call which AVX-512 extensions it has and returns that same
 * stored answer ever after, so a later change to the environment variable has no effect.
 */
#include "whisper/internal/kernels/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace tellwise::whisper {
namespace {

bool has_f16c() {
#if defined(__clang__) && __clang_major__ < 16
    // Older clang cannot ask for F16C by name; every AVX-512 processor has it.
    return true;
#else
    return __builtin_cpu_supports("f16c");
#endif
}

}  // namespace

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
        const char* plain = std::getenv("TELLWISE_WHISPER_PLAIN_KERNELS");
        // Unset, empty and "0" leave detection on; any other value returns the defaults, with
        // every extension false.
        if (plain && std::strcmp(plain, "0") != 0 && *plain) return f;
        __builtin_cpu_init();
        f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                   has_f16c() && __builtin_cpu_supports("fma");
        f.vnni = f.avx512 && __builtin_cpu_supports("avx512vnni");
        f.bf16 = f.avx512 && __builtin_cpu_supports("avx512bf16");
        return f;
    }();
    return features;
}

}  // namespace tellwise::whisper
