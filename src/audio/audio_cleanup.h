#pragma once
// Deleting recorded audio once its text is safe, and what it occupies. None
// of these functions throws: failures are logged and the count says what was
// deleted.
#include <filesystem>
#include <optional>

namespace tellwise {

struct AudioStorageStats {
    int sessions_count = 0;   // folders in sessions
    int sessions_files = 0;   // audio files directly inside them (chunk files, journals)
    double sessions_size_mb = 0.0;
    double recovery_size_mb = 0.0;
    int sync_files = 0;
    double sync_size_mb = 0.0;
    double total_size_mb = 0.0;  // megabytes of 1,048,576 bytes
};

// Deletes the audio files (chunk files, and the journal of a session that
// never finished) of `session_folder`, by default the newest session, and
// removes the folder when nothing but metadata.json is left. Returns the
// number of audio files deleted.
int cleanup_session_audio(const std::optional<std::filesystem::path>& session_folder = std::nullopt);
// Removes every session folder, every recovery file and the phone-sync audio
// (.wav, .pcm). Returns the number of folders and files removed.
int cleanup_all_audio();
AudioStorageStats get_audio_storage_stats();

}  // namespace tellwise
