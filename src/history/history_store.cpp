/*
 * Holds the history as a list of JSON records in memory and mirrors it to one file. load() fills
 * the list, checks its shape and repairs ids; the operations that add, change or remove entries
 * edit the list first and then have save() write all of it. Records are read through tolerant
 * helpers, so an odd member does not stop an operation. When load() cannot account for what the
 * file holds, it sets save_blocked_, and save() then refuses to write.
 */
#include "history/history_store.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/paths.h"
#include "history/history_text.h"

namespace fs = std::filesystem;

namespace tellwise::history {

namespace {

Logger& log() {
    return get_logger("history");
}

// Null when the record is not an object or lacks the member. The pointer leads into the record, so
// it must not be kept across a change to it.
const Record* member(const Record& record, const char* name) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
}

double number_or_zero(const Record* value) {
    if (!value || !value->is_number()) return 0.0;
    const double d = value->get<double>();
    // A NaN or an infinity would spoil every sum it enters, so it reads as 0 as well.
    return std::isfinite(d) ? d : 0.0;
}

// A whole number the way an id or a word count may be written: an integer,
// or a real without a fractional part, that fits in 64 bits.
std::optional<std::int64_t> whole_number(const Record* value) {
    if (!value) return std::nullopt;
    // The library also reports unsigned numbers as integers, so this test has to come first: a
    // value of 2^63 or more would otherwise be converted to a negative one.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The upper bound is 2^63, which a double holds exactly, while the largest 64-bit integer
        // is not representable. The checks precede the cast because casting a value out of range
        // is undefined. 3.0 passes and 3.5 does not.
        if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The same record with `id` as its first member.
Record with_id_first(const Record& record, std::int64_t id) {
    // An ordered_json object keeps its insertion order, so the id goes in before the loop, which
    // skips any id the record already had. The record must be an object, as it.key() throws for
    // other kinds.
    Record out = Record::object();
    out["id"] = id;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.key() != "id") out[it.key()] = it.value();
    return out;
}

const std::string RULE(60, '=');

}  // namespace

std::optional<std::int64_t> record_id(const Record& record) {
    const auto id = whole_number(member(record, "id"));
    // A negative id counts as none, which lets the searches for the largest id start at -1.
    if (id && *id >= 0) return id;
    return std::nullopt;
}

std::string record_text(const Record& record) {
    const Record* value = member(record, "text");
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

double record_timestamp(const Record& record) {
    return number_or_zero(member(record, "timestamp"));
}

std::int64_t record_word_count(const Record& record) {
    return whole_number(member(record, "word_count")).value_or(0);
}

double record_duration(const Record& record) {
    return number_or_zero(member(record, "duration"));
}

fs::path HistoryStore::default_path() {
    return get_data_dir() / "history.json";
}

HistoryStore::HistoryStore(fs::path file, Clock now) : file_(std::move(file)), now_(std::move(now)) {}

double HistoryStore::now() const {
    return now_ ? now_() : seconds_now();
}

LoadResult HistoryStore::load() {
    // The list and the save block are both reset, so a repeated load() starts afresh.
    entries_.clear();
    save_blocked_.clear();
    LoadResult result;
    try {
        std::error_code ec;
        const fs::file_status status = fs::status(file_, ec);
        // The default result means MISSING. The type is tested before ec because a missing file
        // may set ec too.
        if (status.type() == fs::file_type::not_found) return result;
        std::string text;
        std::string read_error;
        if (ec) {
            read_error = ec.message();
        } else if (status.type() != fs::file_type::regular) {
            read_error = "not a regular file";
        } else {
            std::ifstream in(file_, std::ios::binary);
            std::ostringstream buffer;
            buffer << in.rdbuf();
            // A file that could not be opened leaves the stream failed without eof, and is caught
            // here.
            if (!in && !in.eof()) read_error = "cannot be read";
            text = buffer.str();
            if (!in.good() && !in.eof()) read_error = "cannot be read";
        }
        if (!read_error.empty()) {
            // Nothing is known about what it holds, so nothing may replace it.
            result.outcome = LoadOutcome::UNREADABLE;
            result.error = fmt::format("{}: {}", file_.string(), read_error);
            save_blocked_ = fmt::format("{} could not be read at start-up and is left as it is", file_.string());
            log().error(fmt::format("[Tellwise] Failed to load history: {}", result.error));
            return result;
        }
        // A blank file is not valid JSON; returning here makes it an empty history instead of a
        // broken file to be set aside.
        if (trim(text).empty()) return result;

        std::string problem;
        Record parsed;
        // Caught here rather than by the outer handler, so that broken JSON leads to setting the
        // file aside and not to blocked saves.
        try {
            parsed = Record::parse(text);
        } catch (const nlohmann::json::exception& e) {
            problem = fmt::format("not valid JSON ({})", e.what());
        }
        if (problem.empty() && !parsed.is_array())
            problem = fmt::format("holds a JSON {} instead of a list of entries", parsed.type_name());
        if (problem.empty()) {
            // One element of the wrong kind condemns the whole file. Skipping it instead would
            // lose it at the next save.
            for (std::size_t i = 0; i < parsed.size(); ++i) {
                if (!parsed[i].is_object()) {
                    problem = fmt::format("entry {} is a JSON {} instead of an object", i, parsed[i].type_name());
                    break;
                }
            }
        }
        if (!problem.empty()) {
            result.error = fmt::format("{}: {}", file_.string(), problem);
            std::string move_error;
            result.set_aside_as = set_aside(move_error);
            // An empty path is how set_aside() reports failure. The broken file then still has its
            // old name, so saves must be blocked to keep it.
            if (result.set_aside_as.empty()) {
                result.outcome = LoadOutcome::UNREADABLE;
                save_blocked_ = fmt::format("{} is broken and could not be set aside ({}); it is left as it is",
                                            file_.string(), move_error);
                log().error(fmt::format("[Tellwise] Failed to load history: {}; {}", result.error, save_blocked_));
            } else {
                // No save block is needed here: the old name is free, and the next save creates a
                // new file there.
                result.outcome = LoadOutcome::SET_ASIDE;
                log().error(fmt::format("[Tellwise] Failed to load history: {}; kept as {}", result.error,
                                        result.set_aside_as.string()));
            }
            return result;
        }

        for (auto& e : parsed) entries_.push_back(std::move(e));
        // The copy lets the comparison below tell whether give_ids() changed anything; if the
        // records compare equal, the file is not rewritten.
        const std::vector<Record> before = entries_;
        give_ids();
        result.outcome = LoadOutcome::LOADED;
        result.entries = entries_.size();
        log().info(fmt::format("[Tellwise] Loaded {} history items", entries_.size()));
        if (entries_ != before) save();
    } catch (const std::exception& e) {
        // The list may be half filled at this point. It is emptied, and saves are blocked so that
        // an incomplete list cannot replace the file.
        entries_.clear();
        result = LoadResult{LoadOutcome::UNREADABLE, 0, {}, e.what()};
        save_blocked_ = fmt::format("{} could not be loaded and is left as it is", file_.string());
        log().error(fmt::format("[Tellwise] Failed to load history: {}", e.what()));
    }
    return result;
}

// Renames the file to a free name beside it and returns that name, or an empty path with the
// reason in error.
fs::path HistoryStore::set_aside(std::string& error) {
    const std::string stem = file_.string() + ".bad-" + format_local_time(now(), "%Y%m%d-%H%M%S");
    fs::path target = stem;
    std::error_code ec;
    // Looks for a free name first, since a rename may silently replace an existing target. If the
    // plain name and "-2" are taken, "-3" is used. A failed check also enters the body, where it
    // ends the search.
    for (int n = 2; fs::exists(target, ec) || ec; ++n) {
        if (ec || n > 1000) {
            error = ec ? ec.message() : "no free name";
            return {};
        }
        target = fmt::format("{}-{}", stem, n);
    }
    fs::rename(file_, target, ec);
    if (ec) {
        error = ec.message();
        return {};
    }
    return target;
}

// Works in two passes, because a fresh id must not clash with one that appears further down the
// list. The first pass notes the ids in use and the largest of them; the second numbers the
// remaining entries upwards from there. Ids 5, none, 5, 2 become 5, 6, 7, 2.
void HistoryStore::give_ids() {
    std::set<std::int64_t> seen;
    std::vector<std::size_t> without;
    std::int64_t largest = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto id = record_id(entries_[i]);
        // insert() reports false for an id already seen, so the entry nearest the front keeps it
        // and later ones are renumbered.
        if (id && seen.insert(*id).second) {
            largest = std::max(largest, *id);
            // 3.0 and 3 are the same id; write it as a whole number.
            if (!entries_[i]["id"].is_number_integer()) entries_[i]["id"] = *id;
        } else {
            without.push_back(i);
        }
    }
    for (std::size_t i : without) {
        const std::int64_t id = ++largest;
        // An unusable or repeated id is overwritten where it stands. An entry without the member
        // is rebuilt, since plain assignment would append the id at the end.
        if (member(entries_[i], "id"))
            entries_[i]["id"] = id;
        else
            entries_[i] = with_id_first(entries_[i], id);
    }
}

std::string HistoryStore::to_json_text() const {
    Record list = Record::array();
    for (const auto& e : entries_) list.push_back(e);
    // Invalid UTF-8 is written as replacement characters. With the library's strict default, one
    // bad text would throw and make every save fail.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool HistoryStore::save() {
    // Cleared first, so that a refused save and an exception both leave it false.
    last_save_ok_ = false;
    try {
        if (!save_blocked_.empty()) {
            log().error(fmt::format("[Tellwise] Failed to save history: {}", save_blocked_));
            return false;
        }
        write_file_atomically(file_, to_json_text());
        last_save_ok_ = true;
        return true;
    } catch (const std::exception& e) {
        log().error(fmt::format("[Tellwise] Failed to save history: {}", e.what()));
    } catch (...) {
        log().error("[Tellwise] Failed to save history: unknown error");
    }
    return false;
}

// An entry without a usable id matches nothing, because an empty optional differs from every
// number. The pointer leads into entries_, so adding, removing or loading entries invalidates it.
const Record* HistoryStore::find(std::int64_t id) const {
    for (const auto& e : entries_)
        if (record_id(e) == id) return &e;
    return nullptr;
}

Record* HistoryStore::find(std::int64_t id) {
    return const_cast<Record*>(static_cast<const HistoryStore&>(*this).find(id));
}

std::int64_t HistoryStore::next_id() const {
    // Starting at -1 makes the first id 0 when no entry has one.
    std::int64_t largest = -1;
    for (const auto& e : entries_)
        if (const auto id = record_id(e)) largest = std::max(largest, *id);
    return largest + 1;
}

std::int64_t HistoryStore::add(std::string text, double duration_seconds, std::int64_t word_count) {
    Record r = Record::object();
    const std::int64_t id = next_id();
    // The order of these assignments is the order of the members in the file.
    r["id"] = id;
    r["text"] = std::move(text);
    r["timestamp"] = now();
    r["word_count"] = word_count;
    r["duration"] = duration_seconds;
    entries_.insert(entries_.begin(), std::move(r));
    save();
    // The id is returned even if the save failed, as the entry is in memory by then;
    // last_save_ok() tells the difference.
    return id;
}

std::int64_t HistoryStore::add_record(Record record) {
    // Anything but an object becomes an empty one, because with_id_first() needs an object. An id
    // the record brought along is dropped for the fresh one.
    if (!record.is_object()) record = Record::object();
    const std::int64_t id = next_id();
    entries_.insert(entries_.begin(), with_id_first(record, id));
    save();
    return id;
}

bool HistoryStore::update_resumed(std::int64_t id, std::string combined_text, double added_duration) {
    for (auto& e : entries_) {
        if (record_id(e) != id) continue;
        const double duration = record_duration(e) + added_duration;
        // The words are counted before the next line moves the text away.
        e["word_count"] = count_words(combined_text);
        e["text"] = std::move(combined_text);
        e["duration"] = duration;
        e["timestamp"] = now();
        save();
        // True means that the entry was found, not that the file was written.
        return true;
    }
    return false;
}

bool HistoryStore::remove(std::int64_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Record& e) { return record_id(e) == id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    save();
    return true;
}

void HistoryStore::clear() {
    entries_.clear();
    save();
}

std::vector<std::int64_t> HistoryStore::search(std::string_view query) const {
    const std::string folded = fold_case(trim(query));
    std::vector<std::int64_t> ids;
    for (const auto& e : entries_) {
        const auto id = record_id(e);
        // Results are ids, so an entry without a usable one cannot be reported.
        if (!id) continue;
        if (folded.empty() || fold_case(record_text(e)).find(folded) != std::string::npos) ids.push_back(*id);
    }
    return ids;
}

HistoryTotals HistoryStore::totals() const {
    HistoryTotals t;
    for (const auto& e : entries_) {
        t.duration_seconds += record_duration(e);
        // A missing word count adds 0 here, whereas export_text() recounts the text.
        t.words += record_word_count(e);
    }
    t.entries = static_cast<std::int64_t>(entries_.size());
    return t;
}

std::string HistoryStore::export_text() const {
    std::string out;
    out += RULE + "\n";
    out += "Tellwise - Transcription History Export\n";
    out += "Exported: " + format_local_time(now(), "%Y-%m-%d %H:%M:%S") + "\n";
    out += fmt::format("Total Entries: {}\n", entries_.size());
    out += RULE + "\n\n";
    std::size_t i = 0;
    for (const auto& e : entries_) {
        const std::string text = record_text(e);
        const double timestamp = record_timestamp(e);
        // Kept optional to tell a missing count from a stored 0: the first is recounted from the
        // text, the second is printed as it is.
        const auto words = whole_number(member(e, "word_count"));
        const double duration = record_duration(e);
        out += fmt::format("--- Entry {} ---\n", ++i);
        // A timestamp of 0 is also what a missing or wrongly typed one reads as, hence "Unknown".
        out += timestamp == 0.0 ? std::string("Time: Unknown\n")
                                : "Time: " + format_local_time(timestamp, "%Y-%m-%d %H:%M:%S") + "\n";
        out += fmt::format("Words: {}\n", words ? *words : count_words(text));
        if (duration != 0.0) out += fmt::format("Duration: {:.1f}s\n", duration);
        out += "\n" + text + "\n\n";
    }
    out += RULE + "\n";
    out += "End of Export\n";
    return out;
}

ExportResult HistoryStore::export_to(const fs::path& target) const {
    // Returns before the target is touched, so a file already there survives an export of nothing.
    if (entries_.empty()) return {ExportOutcome::NOTHING_TO_EXPORT, {}};
    try {
        write_file_atomically(target, export_text());
        return {ExportOutcome::WRITTEN, {}};
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to export history: {}", e.what()));
        return {ExportOutcome::FAILED, e.what()};
    }
}

std::string HistoryStore::proposed_export_name() const {
    return "Tellwise_History_" + format_local_time(now(), "%Y%m%d_%H%M%S") + ".txt";
}

}  // namespace tellwise::history
