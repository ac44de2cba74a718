#pragma once
// Low-level diagnostic lines of the audio code go to standard output with the
// "[Tellwise]" prefix, beside (not through) the log files.
#include <string_view>

namespace tellwise {

// Writes "[Tellwise] {text}" and a line break as one line, flushed.
void print_console_line(std::string_view text);

}  // namespace tellwise
