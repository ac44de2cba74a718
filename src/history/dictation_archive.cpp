/*
 * Passes a finished dictation to the statistics, the daily transcript and the history store, in
 * that order, and gathers their results in one outcome. If an exception cuts record() short, the
 * caller gets the fields filled so far.
 */
#include "history/dictation_archive.h"

#include <fmt/format.h>

#include "core/logging_config.h"
#include "history/daily_transcript.h"
#include "history/history_store.h"
#include "history/history_text.h"

namespace tellwise::history {

double duration_from_samples(std::size_t samples, int sample_rate) {
    // Avoids a division by zero; at the default rate 48000 samples give 3.0 seconds.
    if (sample_rate <= 0) return 0.0;
    return static_cast<double>(samples) / sample_rate;
}

DictationArchive::DictationArchive(HistoryStore& store, DailyTranscript& daily, LifetimeStats& stats)
    : store_(store), daily_(daily), stats_(stats) {}

DictationOutcome DictationArchive::record(const Dictation& dictation) {
    DictationOutcome out;
    try {
        out.duration_seconds = duration_from_samples(dictation.recorded_samples);
        out.has_text = !trim(dictation.text).empty();
        out.new_words = out.has_text ? count_words(dictation.text) : 0;
        out.shown_text = dictation.resume ? dictation.resume->base_text + dictation.resume->separator + dictation.text
                                          : dictation.text;

        // Comes before the blank check, so a silent recording still reaches the statistics, with 0
        // words and its duration.
        out.stats = stats_.count_dictation(out.new_words, out.duration_seconds);
        // Nothing new was said: the entry being continued stays as it was.
        if (!out.has_text) return out;

        out.transcript_saved = daily_.append(dictation.text, out.duration_seconds);

        if (dictation.resume && store_.update_resumed(dictation.resume->id, out.shown_text, out.duration_seconds)) {
            out.entry_id = dictation.resume->id;
            out.updated_target = true;
        } else {
            if (dictation.resume)
                get_logger("history").warning(fmt::format(
                    "[Tellwise] The continued entry {} is gone; the text becomes a new entry", dictation.resume->id));
            // Counts the whole shown text, which includes the old part when a resumed entry has
            // gone missing.
            out.entry_id = store_.add(out.shown_text, out.duration_seconds, count_words(out.shown_text));
        }
        // The store's calls return normally even when their save failed, so the result of the
        // write is asked for separately.
        out.history_saved = store_.last_save_ok();
    } catch (const std::exception& e) {
        get_logger("history").error(fmt::format("[Tellwise] Failed to store the dictation: {}", e.what()));
    }
    return out;
}

}  // namespace tellwise::history
