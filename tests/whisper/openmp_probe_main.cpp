// tw_openmp_probe: starts the way the programs that run Whisper start, then
// reports what the OpenMP runtime read as it loaded (its settings on
// standard error) and what is left in the environment for child programs.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/load_time_environment.h"
#include "whisper/openmp_environment.h"

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    std::printf("parent: %ld\n", static_cast<long>(::getppid()));
    for (int i = 1; i < argc; ++i) std::printf("arg: [%s]\n", argv[i]);
    for (const char* name : {"GOMP_SPINCOUNT", "OMP_WAIT_POLICY", "TELLWISE_LOAD_TIME_ENVIRONMENT"}) {
        const char* value = std::getenv(name);
        std::printf("env %s: %s\n", name, value ? value : "<unset>");
    }
    std::fflush(stdout);
    omp_display_env(1);
    return 0;
}
