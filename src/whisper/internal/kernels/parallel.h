#pragma once
// Loops shared out over the OpenMP threads only when that pays. An OpenMP
// construct costs microseconds even when its `if` clause turns it off (a
// team of one is still made), more inside another parallel region, and a
// decoder step calls dozens of small kernels; so the small cases and the
// calls from inside a parallel region run as a plain loop here.
#include <omp.h>

namespace tellwise::whisper {

// body(i) for i in [0, n), statically divided between the threads when
// `worth` holds and no parallel region is active, else in order here.
template <class Index, class Body>
void parallel_for(Index n, bool worth, Body&& body) {
    if (worth && n > 1 && !omp_in_parallel()) {
#pragma omp parallel for schedule(static)
        for (Index i = 0; i < n; ++i) body(i);
    } else {
        for (Index i = 0; i < n; ++i) body(i);
    }
}

// body(thread, threads) once on each thread of a team, or body(0, 1) here
// when one thread is all there is or a region is already active. Inside,
// team_barrier() waits for the team (only call it when threads > 1).
template <class Body>
void parallel_team(Body&& body) {
    if (omp_in_parallel() || omp_get_max_threads() == 1) {
        body(0, 1);
        return;
    }
#pragma omp parallel
    body(omp_get_thread_num(), omp_get_num_threads());
}

inline void team_barrier() {
#pragma omp barrier
}

}  // namespace tellwise::whisper
