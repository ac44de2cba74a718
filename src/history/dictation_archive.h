#pragma once
// What becomes of a finished dictation: the lifetime statistics, a section of
// today's transcript file and a history entry (a new one, or the resumed
// entry brought up to date).
//
//   history::DictationArchive archive(store, daily, stats);
//   auto done = archive.record({text, recorded_samples, resume_target});
//   transcript->setPlainText(QString::fromStdString(done.shown_text));
//   if (done.has_text) copy_to_clipboard(done.shown_text);
//
// The duration is the recorded audio (samples at 16 kHz), not the wall time,
// which also holds the stop. In resume mode the entry gets the old text, the
// separator and the new text, but the transcript file and the statistics get
// only what was dictated now, so nothing is counted twice. When the resumed
// entry was deleted meanwhile, the resumed text becomes a new entry rather
// than being lost. Each part is written on its own: a failure of one is
// logged and reported in the outcome and leaves the others done. Nothing
// here throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "history/lifetime_stats.h"

namespace tellwise::history {

class DailyTranscript;
class HistoryStore;

inline constexpr int DICTATION_SAMPLE_RATE = 16000;

// Seconds of audio in `samples` at `sample_rate`.
double duration_from_samples(std::size_t samples, int sample_rate = DICTATION_SAMPLE_RATE);

struct ResumeTarget {
    std::int64_t id = 0;    // the entry being continued
    std::string base_text;  // its text when the resumed recording began
    std::string separator;  // put between the old and the new text
};

struct Dictation {
    std::string text;                    // the new text, as transcribed
    std::size_t recorded_samples = 0;    // audio of this recording, 16 kHz
    std::optional<ResumeTarget> resume;  // set in resume mode
};

struct DictationOutcome {
    std::string shown_text;       // what the transcript area and the clipboard get
    bool has_text = false;        // the new text is not blank, so it was stored
    double duration_seconds = 0;  // this recording only
    std::int64_t new_words = 0;   // words of the new text
    CountOutcome stats = CountOutcome::NOT_COUNTED;
    bool transcript_saved = false;
    std::optional<std::int64_t> entry_id;  // the entry added or brought up to date
    bool updated_target = false;           // the resumed entry itself was updated
    bool history_saved = false;
};

class DictationArchive {
public:
    DictationArchive(HistoryStore& store, DailyTranscript& daily, LifetimeStats& stats);

    DictationOutcome record(const Dictation& dictation);

private:
    HistoryStore& store_;
    DailyTranscript& daily_;
    LifetimeStats& stats_;
};

}  // namespace tellwise::history
