#pragma once
// Where network sync keeps its files.
#include <filesystem>

namespace tellwise {

// The folder of the sync files: Bravik/Tellwise in the roaming
// application-data folder, or ~/.tellwise when the system names none. Not
// created here.
std::filesystem::path get_sync_dir();

// sync.db in that folder; the folder is created (with its parents) when
// missing. Throws std::filesystem::filesystem_error when it cannot be.
std::filesystem::path get_sync_db_path();

// The folder of the notes' audio files (sync_audio in the sync folder). Not
// created here: the server creates it.
std::filesystem::path get_sync_audio_dir();

}  // namespace tellwise
