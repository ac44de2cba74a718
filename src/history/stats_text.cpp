/*
 * Turns seconds and word counts into the short strings of the statistics display. Durations are
 * shown in whole seconds except on the recording clock, which keeps one decimal, and the overloads
 * without a translation manager pass the shared one on.
 */
#include "history/stats_text.h"

#include <fmt/format.h>
#include <cmath>

#include "history/history_text.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"

namespace tellwise::history {

namespace {

// Cuts the fraction off, so 59.9 gives 59. NaN and infinity become 0 because casting them to an
// integer is undefined.
long long whole_seconds(double seconds) {
    return seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0LL;
}

}  // namespace

std::string total_time_text(double seconds) {
    const long long s = whole_seconds(seconds);
    // For 7384 s: 2 hours, then 7384 % 3600 = 184 gives 3 minutes, and 7384 % 60 gives 4:
    // "2:03:04".
    if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s % 3600 / 60, s % 60);
    return minutes_seconds(seconds);
}

std::string total_words_text(std::int64_t words, const TranslationManager& tm) {
    return fmt::format("{} {}", words, tm.get(keys::MAIN_WORDS));
}
std::string total_words_text(std::int64_t words) {
    return total_words_text(words, get_translator());
}

std::string session_label_text(double last_duration_seconds, std::int64_t session_words) {
    return fmt::format("{} • {} words", minutes_seconds(last_duration_seconds), session_words);
}

std::string recording_clock_text(double elapsed_seconds, const TranslationManager& tm) {
    // Keeps a negative, nan or inf figure off the clock; it shows 0.0s instead.
    const double d = std::isfinite(elapsed_seconds) && elapsed_seconds > 0 ? elapsed_seconds : 0.0;
    return fmt::format("⏺  {:.1f}s {}", d, tm.get(keys::MAIN_RECORDED));
}
std::string recording_clock_text(double elapsed_seconds) {
    return recording_clock_text(elapsed_seconds, get_translator());
}

std::string recording_session_text(double elapsed_seconds, std::int64_t session_words, const TranslationManager& tm) {
    return fmt::format("{} • {} {}", minutes_seconds(elapsed_seconds), session_words, tm.get(keys::MAIN_WORDS));
}
std::string recording_session_text(double elapsed_seconds, std::int64_t session_words) {
    return recording_session_text(elapsed_seconds, session_words, get_translator());
}

std::string sidebar_duration_text(double seconds) {
    const long long s = whole_seconds(seconds);
    // The unit pair changes at the hour: 754 gives "12:34" (minutes and seconds), 7384 gives
    // "2:03" (hours and minutes).
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}:{:02d}", s / 60, s % 60);
    return fmt::format("{}:{:02d}", s / 3600, s % 3600 / 60);
}

}  // namespace tellwise::history
