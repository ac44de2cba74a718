#include "platform/load_time_environment.h"

namespace tellwise::platform {

// The MinGW OpenMP runtime reads its settings at load too, but restarting a
// Windows process gives it a new process id and console; until that is worth
// it the program runs with the runtime's own defaults.
void restart_with_load_time_environment(char**, const EnvironmentValues&) {}

}  // namespace tellwise::platform
