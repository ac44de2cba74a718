#pragma once
// Times and durations as the audio files write them.
#include <string>

namespace tellwise {

// Seconds since the Unix epoch, with fraction.
double unix_time_now();
// "YYYY-MM-DD HH:MM:SS", local time.
std::string format_local_time(double unix_seconds);
// "YYYYMMDD_HHMMSS", local time: the name of a session folder.
std::string format_session_id(double unix_seconds);
// M:SS below one hour, H:MM:SS from one hour on; whole seconds, truncated.
// 130 -> "2:10", 3600 -> "1:00:00".
std::string format_duration(double seconds);
// A float as Python's repr() writes it for ordinary magnitudes: the shortest
// text that reads back to the same value, with ".0" on whole numbers.
std::string float_text(double value);

}  // namespace tellwise
