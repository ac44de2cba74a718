#include "whisper/openmp_environment.h"

#include <cstdlib>

namespace tellwise::whisper {

platform::EnvironmentValues openmp_load_time_environment() {
    // libgomp's default lets an idle worker spin for about 3 ms before it
    // sleeps. A decoder step is a few dozen parallel regions of tens of
    // microseconds, so on a desktop where another program holds one of the
    // cores the spinning workers compete with it for whole time slices at
    // every region's end: a 10 s dictation on base took 18.8 s instead of
    // 0.3 s. A sleeping worker is woken ahead of the busy program, so a short
    // spin (about 5 µs) gives 0.66 s beside it and 0.31 s on a quiet machine.
    // Shorter spins lose the quiet case to sleeping between regions (0.35 s
    // at 300), longer ones the busy case (0.70 s at 1000, 1.2 s with both
    // cores busy); scripts/bench dictation, 2 pinned cores.
    if (std::getenv("OMP_WAIT_POLICY")) return {};
    return {{"GOMP_SPINCOUNT", "500"}};
}

}  // namespace tellwise::whisper
