/*
 * Maps a note to and from JSON under the same eleven keys and builds new notes. A created note
 * gets an id, a title and timestamps here, while a parsed one takes whatever its sender supplied.
 */
#include "sync/sync_transcription.h"

#include "sync/record_fields.h"

namespace tellwise {

namespace {
constexpr std::size_t TITLE_FROM_CONTENT_CHARS = 50;
}

nlohmann::json SyncTranscription::to_json() const {
    return {{"uuid", uuid},
            {"title", title},
            {"content", content},
            {"starred", starred},
            {"formatting", formatting},
            {"text_align", text_align},
            {"recording_path", recording_path},
            {"created_at", created_at},
            {"updated_at", updated_at},
            {"device_id", device_id},
            {"has_audio", has_audio}};
}

SyncTranscription SyncTranscription::from_json(const nlohmann::json& j) {
    using namespace record_fields;
    require_object(j, "a transcription");
    SyncTranscription t;
    t.uuid = get_string(j, "uuid");
    t.title = get_string(j, "title");
    t.content = get_string(j, "content");
    t.starred = get_bool(j, "starred");
    t.formatting = get_string(j, "formatting");
    // The one text field with a default of its own, passed for a note that carries no alignment.
    t.text_align = get_string(j, "text_align", "Start");
    t.recording_path = get_string(j, "recording_path");
    t.created_at = get_int64(j, "created_at");
    t.updated_at = get_int64(j, "updated_at");
    t.device_id = get_string(j, "device_id");
    t.has_audio = get_bool(j, "has_audio");
    return t;
}

SyncTranscription SyncTranscription::create(std::string_view content, std::string_view device_id,
                                            std::string_view title) {
    SyncTranscription t;
    t.uuid = new_uuid4();
    // Without a title, an 80-character content lends its first 50 characters; a title that is
    // given is kept at full length.
    t.title = title.empty() ? utf8_prefix(content, TITLE_FROM_CONTENT_CHARS) : std::string(title);
    t.content = std::string(content);
    // One clock reading fills both fields, so a new note starts with equal times.
    t.created_at = t.updated_at = current_time_ms();
    t.device_id = std::string(device_id);
    return t;
}

}  // namespace tellwise
