#pragma once
// Lifetime totals of recorded time and dictated words, kept in three fields of
// the settings file (total_recording_seconds, total_words_transcribed,
// total_transcriptions), and the words of the dictation under way.
//
//   history::LifetimeStats stats;          // the process-wide settings
//   stats.load();                          // at window construction
//   stats.start_recording();               // session words := 0
//   stats.count_dictation(words, seconds); // after the final text
//   label->setText(total_time_text(stats.total_recording_seconds()));
//
// Only a dictation with a duration above 0 counts. A failed settings write
// is logged and reported by the return value; the totals in memory stay and
// go out with the next counted dictation. Nothing here throws. Not
// thread-safe: the UI thread owns it.
#include <cstdint>

namespace tellwise {
class SettingsManager;
}

namespace tellwise::history {

enum class CountOutcome {
    NOT_COUNTED,  // duration 0 (or less): nothing changed
    SAVED,        // counted and written to the settings file
    NOT_SAVED,    // counted in memory; the settings file could not be written
};

class LifetimeStats {
public:
    LifetimeStats();  // the process-wide settings manager
    explicit LifetimeStats(SettingsManager& settings);

    // Reads the two totals from the settings. Logs "[Tellwise] Loaded
    // lifetime stats: {seconds:.1f}s, {words} words".
    void load();

    void start_recording() { session_words_ = 0; }

    // Counts one dictation of `duration_seconds` (recorded samples / 16000)
    // with `words` new words, and saves the totals. Logs "[Tellwise] Saved
    // lifetime stats: ..." on success.
    CountOutcome count_dictation(std::int64_t words, double duration_seconds);

    double total_recording_seconds() const { return total_seconds_; }
    std::int64_t total_words() const { return total_words_; }
    std::int64_t session_words() const { return session_words_; }
    double last_duration() const { return last_duration_; }

private:
    SettingsManager& settings_;
    double total_seconds_ = 0.0;
    std::int64_t total_words_ = 0;
    std::int64_t session_words_ = 0;
    double last_duration_ = 0.0;
};

}  // namespace tellwise::history
