#include "ui/main_window/archive_sink.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "history/dictation_archive.h"

namespace tellwise {

void ArchiveSink::save(const FinishedDictation& dictation) {
    history::Dictation record;
    record.text = dictation.new_text;
    const double samples = std::round(std::max(0.0, dictation.duration_seconds) * history::DICTATION_SAMPLE_RATE);
    record.recorded_samples = static_cast<std::size_t>(samples);
    if (dictation.resume_target) {
        const std::string& id_text = *dictation.resume_target;
        std::int64_t id = 0;
        const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        if (error != std::errc() || end != id_text.data() + id_text.size())
            throw std::invalid_argument("resumed history entry id is not a number: '" + id_text + "'");
        record.resume = history::ResumeTarget{id, dictation.resume_base_text, dictation.resume_separator};
    }
    const history::DictationOutcome outcome = archive_.record(record);
    if (!outcome.has_text) return;
    if (!outcome.history_saved) throw std::runtime_error("the history could not be saved");
    if (!outcome.transcript_saved) throw std::runtime_error("today's transcript file could not be written");
}

}  // namespace tellwise
