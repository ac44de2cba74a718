#pragma once
// Environment variables that a library reads only while it loads, before
// main runs (the OpenMP runtime's wait policy is one): setting them from main
// would come too late, so the program starts itself again, once, with them.
#include <string>
#include <utility>
#include <vector>

namespace tellwise::platform {

using EnvironmentValues = std::vector<std::pair<std::string, std::string>>;

// Call first in main, before any thread exists. Values whose variable is
// already set are left as they are (the user's choice wins); if there is
// anything left to set, the program is executed again with the same
// arguments, process id and open files. In the restarted program the values
// are taken out of the environment again, so the programs it launches do not
// inherit them. Where restarting is not possible the program simply goes on
// without them.
void restart_with_load_time_environment(char** argv, const EnvironmentValues& values);

}  // namespace tellwise::platform
