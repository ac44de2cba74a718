/*
 * Keeps running totals of recorded time and words in memory and mirrors them into the settings
 * record. load() fills the totals from the record, and from then on the members lead:
 * count_dictation() adds to them and overwrites the stored fields with the sums. So load() has to
 * come before the first count, or sums that began at 0 would replace the stored ones.
 */
#include "history/lifetime_stats.h"

#include <fmt/format.h>
#include <cmath>

#include "config/settings_manager.h"
#include "core/logging_config.h"

namespace tellwise::history {

namespace {

Logger& log() {
    return get_logger("history");
}

}  // namespace

LifetimeStats::LifetimeStats() : LifetimeStats(get_settings_manager()) {}

LifetimeStats::LifetimeStats(SettingsManager& settings) : settings_(settings) {}

void LifetimeStats::load() {
    try {
        TellwiseSettings& record = settings_.load();
        const double seconds = record.total_recording_seconds;
        const std::int64_t words = record.total_words_transcribed;
        // A hand-edited file may hold nonsense; totals start again from 0
        // rather than showing or growing it.
        total_seconds_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
        total_words_ = words > 0 ? words : 0;
        log().info(fmt::format("[Tellwise] Loaded lifetime stats: {:.1f}s, {} words", total_seconds_, total_words_));
    } catch (const std::exception& e) {
        log().error(fmt::format("[Tellwise] Failed to load lifetime stats: {}", e.what()));
    }
}

CountOutcome LifetimeStats::count_dictation(std::int64_t words, double duration_seconds) {
    // The negated comparison also turns away NaN, which compares false with everything; infinity
    // needs its own test.
    if (!(duration_seconds > 0) || !std::isfinite(duration_seconds)) return CountOutcome::NOT_COUNTED;
    // A negative count adds no words, but the time and the dictation itself still count.
    if (words < 0) words = 0;
    last_duration_ = duration_seconds;
    total_seconds_ += duration_seconds;
    session_words_ += words;
    total_words_ += words;
    try {
        TellwiseSettings& record = settings_.load();
        record.total_recording_seconds = total_seconds_;
        record.total_words_transcribed = total_words_;
        // This count has no member here, so it is raised in the record itself, unlike the two
        // totals above.
        record.total_transcriptions = record.total_transcriptions.get() + 1;
        settings_.save();
        log().info(fmt::format("[Tellwise] Saved lifetime stats: {:.1f}s, {} words", total_seconds_, total_words_));
        return CountOutcome::SAVED;
    } catch (const std::exception& e) {
        log().error(fmt::format("[Tellwise] Failed to save lifetime stats: {}", e.what()));
    } catch (...) {
        log().error("[Tellwise] Failed to save lifetime stats: unknown error");
    }
    return CountOutcome::NOT_SAVED;
}

}  // namespace tellwise::history
