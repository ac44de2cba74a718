#pragma once
// How the runtime's worker threads should wait between the many short
// parallel steps of decoding. The OpenMP runtime reads this only as it loads,
// so a program passes it to platform::restart_with_load_time_environment()
// first thing in main.
#include "platform/load_time_environment.h"

namespace tellwise::whisper {

// Empty when the user chose a wait policy or spin count of their own.
platform::EnvironmentValues openmp_load_time_environment();

}  // namespace tellwise::whisper
