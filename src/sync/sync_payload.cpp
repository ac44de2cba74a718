/*
 * Converts a sync payload to and from JSON, leaving the sender and each note to their own types'
 * converters. Text enters through parse(), which hands the parsed value to from_json(), so both
 * entry points apply the same field checks.
 */
#include "sync/sync_payload.h"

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
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // parse errors and number overflow
        throw SyncRecordError(std::string("invalid JSON: ") + e.what());
    }
    // Stays outside the try block, so a field error keeps its own text without the "invalid JSON"
    // prefix.
    return from_json(j);
}

}  // namespace tellwise
