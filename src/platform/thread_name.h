#pragma once
// Names the calling thread for debuggers, profilers and crash reports.
#include <string>

namespace tellwise::platform {

// Best effort: long names are cut to what the system allows (15 bytes on
// Linux); failures are ignored.
void set_current_thread_name(const std::string& name);

}  // namespace tellwise::platform
