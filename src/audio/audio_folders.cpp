/*
 * Joins a fixed subfolder name to the data folder for each path, without checking that the folder
 * exists.
 */
#include "audio/audio_folders.h"

#include "core/paths.h"

namespace tellwise {

std::filesystem::path get_sessions_dir() { return get_data_dir() / "sessions"; }
std::filesystem::path get_recovery_dir() { return get_data_dir() / "recovery"; }
std::filesystem::path get_sync_audio_dir() { return get_data_dir() / "sync_audio"; }

}  // namespace tellwise
