#include "platform/load_time_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tellwise::platform {

namespace {

// Names the variables this function set, so the restarted program can tell
// them from the user's own and remove them.
constexpr const char* MARKER = "TELLWISE_LOAD_TIME_ENVIRONMENT";

}  // namespace

void restart_with_load_time_environment(char** argv, const EnvironmentValues& values) {
    if (const char* ours = std::getenv(MARKER)) {
        std::istringstream names{std::string(ours)};
        for (std::string name; std::getline(names, name, ',');)
            if (!name.empty()) ::unsetenv(name.c_str());
        ::unsetenv(MARKER);
        return;
    }
    std::string set;
    for (const auto& [name, value] : values) {
        if (name.empty() || name.find_first_of("=,") != std::string::npos || std::getenv(name.c_str())) continue;
        ::setenv(name.c_str(), value.c_str(), 0);
        set += (set.empty() ? "" : ",") + name;
    }
    if (set.empty() || !argv || !argv[0]) return;
    ::setenv(MARKER, set.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Only reached when the restart failed: carry on as started.
    std::istringstream names{set};
    for (std::string name; std::getline(names, name, ',');) ::unsetenv(name.c_str());
    ::unsetenv(MARKER);
}

}  // namespace tellwise::platform
