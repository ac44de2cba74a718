#pragma once
// Where the audio safety net keeps its files, below the data folder. Read
// afresh on every call (tests point APPDATA at a temporary folder).
#include <filesystem>

namespace tellwise {

std::filesystem::path get_sessions_dir();    // sessions: one folder per recorder session
std::filesystem::path get_recovery_dir();    // recovery: audio_buffer.npy, audio_metadata.txt
std::filesystem::path get_sync_audio_dir();  // sync_audio: audio received for phone sync

}  // namespace tellwise
