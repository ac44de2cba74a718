/*
 * Both locations derive from one folder, looked up again at each call, so the database and the
 * audio files stay together; nothing is cached here.
 */
#include "sync/sync_paths.h"

#include "core/paths.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace tellwise {

fs::path get_sync_dir() {
    if (platform::app_data_dir().empty()) return get_user_dot_dir();
    return get_data_dir();
}

fs::path get_sync_db_path() {
    const fs::path dir = get_sync_dir();
    fs::create_directories(dir);
    return dir / "sync.db";
}

fs::path get_sync_audio_dir() { return get_sync_dir() / "sync_audio"; }

}  // namespace tellwise
