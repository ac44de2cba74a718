#include "whisper/internal/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tellwise::whisper {

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE = std::uintptr_t{2} << 20, SMALL = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    if (p == nullptr || bytes < 16 * SMALL) return;
    const std::uintptr_t first = (begin + HUGE - 1) & ~(HUGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE - 1);
    // Advice only: where it is refused the memory simply stays in small pages.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    // Whatever stays in small pages is mapped in one call rather than one
    // fault per page (older kernels refuse the advice; the faults then come
    // as usual).
    const std::uintptr_t from = (begin + SMALL - 1) & ~(SMALL - 1), to = (begin + bytes) & ~(SMALL - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace tellwise::whisper
