#pragma once
// The dictation history: a list of entries, newest first, kept in
// history.json in the data folder. Shared by both skins and the phone sync,
// so it knows no window.
//
//   history::HistoryStore store;            // <data folder>/history.json
//   store.load();                            // once, at window construction
//   auto id = store.add("hello world", 3.2, 2);
//   for (auto& e : store.entries()) show(e);  // nlohmann::ordered_json objects
//   store.remove(id);
//
// Every record is a JSON object whose known members are, in this order, `id`,
// `text`, `timestamp` (seconds since the epoch), `word_count` and `duration`
// (seconds). Members the store does not use (the phone's uuid, title, ...;
// the frost skin's time_str) are kept as they are and written back. A missing
// or wrongly typed number reads as 0, a missing text as empty.
//
// The file: one JSON array, indented by 2, UTF-8 with non-ASCII characters as
// they are. It is always replaced whole through a temporary file and a rename.
// A file that holds something else than an array of objects is never
// overwritten: load() renames it to "history.json.bad-<YYYYMMDD-HHMMSS>" and
// starts empty; if it can be neither read nor set aside, saves refuse to
// replace it (and say so) for the life of the store.
//
// Ids are unique: entries that arrive without one (the frost skin writes
// none), or with one another entry already has, get a fresh one at load, and
// the file is saved back with them.
//
// No public operation throws: a failed save is logged ("[Tellwise] Failed to
// save history: ...") and reported by the return value, and the list in
// memory keeps the change. Not thread-safe: use it from one thread (the UI
// thread).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tellwise::history {

using Record = nlohmann::ordered_json;
// Seconds since the epoch, now.
using Clock = std::function<double()>;

// Readers of a record's members that treat what is missing or of the wrong
// kind as 0 / empty.
std::optional<std::int64_t> record_id(const Record& record);
std::string record_text(const Record& record);
double record_timestamp(const Record& record);
std::int64_t record_word_count(const Record& record);
double record_duration(const Record& record);

struct HistoryTotals {
    double duration_seconds = 0.0;
    std::int64_t words = 0;
    std::int64_t entries = 0;
};

enum class LoadOutcome {
    MISSING,     // no file (or an empty one): empty history
    LOADED,      // the file's entries
    SET_ASIDE,   // the file was broken and renamed; empty history
    UNREADABLE,  // the file could not be read or set aside; empty history, saves refused
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::MISSING;
    std::size_t entries = 0;
    std::filesystem::path set_aside_as;  // SET_ASIDE: where the broken file went
    std::string error;                   // what was wrong with the file
};

enum class ExportOutcome { WRITTEN, NOTHING_TO_EXPORT, FAILED };

struct ExportResult {
    ExportOutcome outcome = ExportOutcome::FAILED;
    std::string error;
};

class HistoryStore {
public:
    // history.json in the data folder.
    static std::filesystem::path default_path();

    explicit HistoryStore(std::filesystem::path file = default_path(), Clock now = {});

    // Reads the file, replacing the list in memory. Logs "[Tellwise] Loaded
    // {n} history items" or why it did not load.
    LoadResult load();
    // Writes the whole list. False (logged) when it could not be written.
    bool save();

    const std::vector<Record>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    const Record* find(std::int64_t id) const;
    // For merges that change an entry in place (the phone sync): the caller
    // leaves `id` alone and calls save() afterwards.
    Record* find(std::int64_t id);
    // One more than the largest id present, 0 for an empty history.
    std::int64_t next_id() const;

    // A new entry at the front (id, text, timestamp now, word_count,
    // duration), then a save. Returns its id.
    std::int64_t add(std::string text, double duration_seconds, std::int64_t word_count);
    // A record from elsewhere (the phone) at the front, given a fresh id
    // first, then a save. Returns its id.
    std::int64_t add_record(Record record);
    // After a resumed dictation: the target's text becomes `combined_text`
    // (word_count recounted), `added_duration` is added to its duration and
    // its timestamp becomes now; it keeps its place. False when there is no
    // entry with that id (nothing changes, nothing is saved).
    bool update_resumed(std::int64_t id, std::string combined_text, double added_duration);
    // Removes the one entry with that id, then saves. False when none has it.
    bool remove(std::int64_t id);
    // Empties the list and saves the empty array.
    void clear();

    // Ids of the entries whose text contains the trimmed query, ignoring
    // case, in list order; every id when the trimmed query is empty.
    std::vector<std::int64_t> search(std::string_view query) const;
    HistoryTotals totals() const;

    // The export text of the whole list (newest first), as of `now`.
    std::string export_text() const;
    // Writes export_text() to `target`. NOTHING_TO_EXPORT (nothing written)
    // for an empty history. Never changes the history.
    ExportResult export_to(const std::filesystem::path& target) const;

    // The file name export proposes: Tellwise_History_<YYYYMMDD_HHMMSS>.txt.
    std::string proposed_export_name() const;

    // The JSON text save() writes.
    std::string to_json_text() const;

    const std::filesystem::path& path() const { return file_; }
    // Why saves are refused (empty when they are not).
    const std::string& save_blocked_reason() const { return save_blocked_; }
    // Whether the latest save (by any operation) wrote the file.
    bool last_save_ok() const { return last_save_ok_; }

private:
    double now() const;
    std::filesystem::path set_aside(std::string& error);
    void give_ids();

    std::filesystem::path file_;
    Clock now_;
    std::vector<Record> entries_;
    std::string save_blocked_;
    bool last_save_ok_ = true;
};

}  // namespace tellwise::history
