#pragma once
// The texts of the statistics: the card footer's totals and session label,
// the recording clock, and the history sidebar's figures. The window sets
// them as they are; translated words come from the translation manager
// given (the shared one by default).
#include <cstdint>
#include <string>

namespace tellwise {
class TranslationManager;
}

namespace tellwise::history {

// Whole seconds: "{h}:{mm}:{ss}" from an hour up (3725 -> "1:02:05"), else
// "{m}:{ss}" (125 -> "2:05").
std::string total_time_text(double seconds);
// "{n} " and main.words ("1234 words").
std::string total_words_text(std::int64_t words, const TranslationManager& tm);
std::string total_words_text(std::int64_t words);

// After a counted dictation: "{m}:{ss} • {n} words" ("words" is not
// translated here).
std::string session_label_text(double last_duration_seconds, std::int64_t session_words);

// The recording clock, every tick while recording: "⏺  {d:.1f}s " and
// main.recorded.
std::string recording_clock_text(double elapsed_seconds, const TranslationManager& tm);
std::string recording_clock_text(double elapsed_seconds);
// The session label during the recording: "{m}:{ss} • {n} " and main.words.
std::string recording_session_text(double elapsed_seconds, std::int64_t session_words, const TranslationManager& tm);
std::string recording_session_text(double elapsed_seconds, std::int64_t session_words);

// The history sidebar's total duration: "{s}s" under a minute, "{m}:{ss}"
// under an hour, else "{h}:{mm}" (no seconds).
std::string sidebar_duration_text(double seconds);

}  // namespace tellwise::history
