#pragma once
// Where a finished dictation goes after the clipboard: the daily transcript
// file, the history and the lifetime statistics. The controller calls it
// once per dictation with text, on the UI thread; a failure is thrown and
// the controller logs it (the text stays shown and on the clipboard).
#include <optional>
#include <string>

namespace tellwise {

struct FinishedDictation {
    // What the card shows and the clipboard holds: in resume mode the
    // entry's old text, the separator line and the new text.
    std::string text;
    // Only what was said this time: the daily file and the statistics count
    // this, never the resumed entry's old words again.
    std::string new_text;
    // Recorded audio in seconds (samples / 16000), not the wall time.
    double duration_seconds = 0.0;
    int words = 0;  // blank-separated words of new_text
    // The history entry a resumed dictation updates; absent for a new entry.
    std::optional<std::string> resume_target;
    // In resume mode: the entry's text when the recording began, and the
    // separator line put between it and new_text.
    std::string resume_base_text;
    std::string resume_separator;
};

class DictationSink {
public:
    virtual ~DictationSink() = default;
    virtual void save(const FinishedDictation& dictation) = 0;
};

}  // namespace tellwise
