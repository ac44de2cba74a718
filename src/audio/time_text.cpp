/*
 * Formats wall-clock times, durations and floats as text, using fmt and the local time zone.
 */
#include "audio/time_text.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tellwise {
namespace {

// Rounds down, so times before the epoch land in the right second: -0.5 becomes -1, where a cast
// alone would give 0.
std::tm local_tm(double unix_seconds) { return fmt::localtime(static_cast<std::time_t>(std::floor(unix_seconds))); }

}  // namespace

double unix_time_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string format_local_time(double unix_seconds) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local_tm(unix_seconds));
}

std::string format_session_id(double unix_seconds) { return fmt::format("{:%Y%m%d_%H%M%S}", local_tm(unix_seconds)); }

// Negative and NaN input count as 0. 3725.9 is cut to 3725 and gives h=1, m=2, s=5, so "1:02:05".
std::string format_duration(double seconds) {
    const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
    return fmt::format("{}:{:02}", m, s);
}

std::string float_text(double value) {
    std::string s = fmt::format("{}", value);
    // Infinity and NaN have no point either, and must not become "inf.0".
    if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace tellwise
