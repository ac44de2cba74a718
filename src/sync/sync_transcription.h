#pragma once
// One dictated note as the desktop and the companion phone app exchange it.
// The JSON field names are shared with the phone app and must not change.
//
//   auto note = tellwise::SyncTranscription::create("Buy milk", device_id);
//   nlohmann::json j = note.to_json();
//   auto back = tellwise::SyncTranscription::from_json(j);   // == note
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tellwise {

struct SyncTranscription {
    std::string uuid;
    std::string title;
    std::string content;
    bool starred = false;
    std::string formatting;  // the phone app's; stored and passed on unread
    std::string text_align = "Start";
    std::string recording_path;
    std::int64_t created_at = 0;  // milliseconds since the Unix epoch
    std::int64_t updated_at = 0;  // decides which copy is newer
    std::string device_id;        // the device that created the note
    bool has_audio = false;

    // Exactly the eleven fields.
    nlohmann::json to_json() const;
    // Missing or null fields take the defaults above; unknown fields are
    // ignored. Throws SyncRecordError when `j` is not an object or a field
    // has another JSON type.
    static SyncTranscription from_json(const nlohmann::json& j);

    // A new note: random uuid, the title (or, when empty, the first 50
    // characters of the content), both times now.
    static SyncTranscription create(std::string_view content, std::string_view device_id,
                                    std::string_view title = {});

    bool operator==(const SyncTranscription&) const = default;
};

}  // namespace tellwise
