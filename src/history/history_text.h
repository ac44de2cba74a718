#pragma once
// Small text rules shared by the history list, the daily transcript files and
// the statistics: word counts, trimming, case-blind search and the time and
// number formats the files use.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tellwise::history {

// Words as Python's str.split() finds them: runs separated by any Unicode
// white space (a no-break space separates too). 0 for blank text.
std::int64_t count_words(std::string_view text);

// `text` without the white space at both ends.
std::string_view trim(std::string_view text);

// Lower case for comparing: ASCII, Latin-1, Latin Extended-A, the Romanian
// comma letters, Greek and Cyrillic capitals lowered; everything else kept.
std::string fold_case(std::string_view text);

// Whether `text` contains `query`, ignoring case (an empty query is in every
// text).
bool contains_ignoring_case(std::string_view text, std::string_view query);

// 1234567 -> "1,234,567".
std::string with_thousands(std::int64_t n);

// The local calendar time of `seconds_since_epoch` (the TZ of the process).
std::tm local_time(double seconds_since_epoch);

// strftime on local_time(seconds_since_epoch).
std::string format_local_time(double seconds_since_epoch, const char* format);

// Whole seconds as "{minutes}:{seconds:02d}" (65 -> "1:05"), minutes not
// wrapped at the hour.
std::string minutes_seconds(double seconds);

// Seconds since the epoch, now, as the history's timestamps hold them.
double seconds_now();

}  // namespace tellwise::history
