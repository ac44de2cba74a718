#pragma once
// Low-level diagnostic lines of the audio and live-transcription code go to
// standard output with a bracketed prefix ("[Tellwise]"), beside (not
// through) the log files.
#include <string_view>

namespace tellwise {

// Writes "[Tellwise] {text}" and a line break as one line, flushed.
void print_console_line(std::string_view text);

// The same with another prefix, e.g. "[StreamingTranscriber]".
void print_console_line(std::string_view prefix, std::string_view text);

}  // namespace tellwise
