#include "sync/sync_payload.h"

#include <optional>
#include <string>

#include "sync/record_fields.h"

namespace tellwise {

nlohmann::json SyncPayload::to_json() const {
    // Starts as an explicit array, so a payload without notes carries [] instead of null.
    nlohmann::json notes = nlohmann::json::array();
    for (const auto& t : transcriptions) notes.push_back(t.to_json());
    return {{"device_info", device_info.to_json()},
            {"transcriptions", std::move(notes)},
            {"since", since},
            {"include_deleted", include_deleted}};
}

SyncPayload SyncPayload::from_json(const nlohmann::json& j) {
    using namespace record_fields;
    require_object(j, "the payload");
    SyncPayload p;
    if (auto it = j.find("device_info"); it != j.end() && !it->is_null()) p.device_info = DeviceInfo::from_json(*it);
    if (auto it = j.find("transcriptions"); it != j.end() && !it->is_null()) {
        if (!it->is_array())
            throw SyncRecordError(std::string("field 'transcriptions' must be an array, not ") + it->type_name());
        p.transcriptions.reserve(it->size());
        for (const auto& note : *it) p.transcriptions.push_back(SyncTranscription::from_json(note));
    }
    p.since = get_int64(j, "since");
    p.include_deleted = get_bool(j, "include_deleted");
    return p;
}

SyncPayload SyncPayload::parse(std::string_view text) {
    // A push of thousands of notes would be held three or four times over as
    // a whole document tree: each note is taken out of the tree as soon as it
    // is complete, so only the text and the notes themselves are held.
    std::vector<SyncTranscription> notes;
    std::optional<SyncRecordError> bad_note;
    bool in_notes = false;
    std::string key;
    const nlohmann::json::parser_callback_t take_notes = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (depth == 1 && event == Event::key) key = parsed.get<std::string>();
        if (depth == 1 && event == Event::array_start) in_notes = key == "transcriptions";
        if (depth == 1 && event == Event::array_end) in_notes = false;
        if (!in_notes || depth != 2 || (event != Event::value && event != Event::object_end && event != Event::array_end))
            return true;
        // A note that does not read is reported once the whole text has
        // parsed, so that text which is not JSON is still reported as such.
        if (!bad_note) {
            try {
                notes.push_back(SyncTranscription::from_json(parsed));
            } catch (const SyncRecordError& e) {
                bad_note = e;
            }
        }
        return false;
    };
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text, take_notes);
    } catch (const nlohmann::json::exception& e) {  // parse errors and number overflow
        throw SyncRecordError(std::string("invalid JSON: ") + e.what());
    }
    if (bad_note) throw *bad_note;
    SyncPayload p = from_json(j);
    if (!notes.empty()) p.transcriptions = std::move(notes);
    return p;
}

}  // namespace tellwise
