#pragma once
// What one side of a sync sends the other: the sender and its notes.
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/device_info.h"
#include "sync/sync_transcription.h"

namespace tellwise {

struct SyncPayload {
    DeviceInfo device_info;
    std::vector<SyncTranscription> transcriptions;
    std::int64_t since = 0;        // the lower time bound asked for (0: all)
    bool include_deleted = false;  // carried through, never acted on

    nlohmann::json to_json() const;
    // Defaults for missing or null fields; throws SyncRecordError on a
    // non-object or any field (also inside a note) of another JSON type.
    static SyncPayload from_json(const nlohmann::json& j);
    // Parses UTF-8 JSON text (as a phone sends it). Throws SyncRecordError
    // for text that is not JSON (ill-formed UTF-8 included) or not a payload.
    static SyncPayload parse(std::string_view text);

    bool operator==(const SyncPayload&) const = default;
};

}  // namespace tellwise
