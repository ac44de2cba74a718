#pragma once
// The sink the app gives the controller: a finished dictation goes to the
// history module's archive (lifetime statistics, today's transcript file,
// the history entry). save() throws when the history entry or the transcript
// file could not be written, so the controller keeps the session's audio -
// then the only complete copy of the words.
#include "ui/main_window/dictation_sink.h"

namespace tellwise {

namespace history {
class DictationArchive;
}

class ArchiveSink : public DictationSink {
public:
    // The archive must outlive the sink.
    explicit ArchiveSink(history::DictationArchive& archive) : archive_(archive) {}
    void save(const FinishedDictation& dictation) override;

private:
    history::DictationArchive& archive_;
};

}  // namespace tellwise
