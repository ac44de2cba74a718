/*
 * Deletes recorded audio and measures the space it takes in the sessions, recovery and sync
 * folders. Each operation lists a folder into a sorted vector and then acts on that list, so
 * deleting does not disturb a directory walk in progress. Filesystem errors are caught around
 * single session files or folders, so one stuck item does not end the loop, and around each larger
 * step, so the caller still gets the count or figures reached so far.
 */
#include "audio/audio_cleanup.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_folders.h"
#include "audio/session_files.h"
#include "core/logging_config.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.audio.cleanup"); }

constexpr double MEGABYTE = 1048576.0;

// Entries of a folder, in name order; empty when it is missing.
std::vector<fs::directory_entry> entries(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    // A missing folder is normal and yields an empty list, but a folder that exists and cannot be
    // read throws, so callers keep this call inside a try block.
    if (!fs::is_directory(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return out;
}

std::uintmax_t file_size_or_zero(const fs::directory_entry& e) {
    std::error_code ec;
    const auto size = e.file_size(ec);
    // On failure file_size returns the largest uintmax_t value, which would wreck a byte total, so
    // the error code decides and the file counts as 0 bytes.
    return ec ? 0 : size;
}

}  // namespace

int cleanup_session_audio(const std::optional<fs::path>& session_folder) {
    int deleted = 0;
    fs::path folder;
    try {
        if (session_folder) {
            folder = *session_folder;
        } else {
            // Names are start times: the newest session sorts last. Stray
            // files beside the folders are no sessions.
            std::vector<fs::path> sessions;
            for (const auto& e : entries(get_sessions_dir()))
                if (e.is_directory()) sessions.push_back(e.path());
            if (sessions.empty()) return 0;
            folder = sessions.back();
        }
        // A path that is missing or is no folder ends here with 0 and no log line.
        if (!fs::is_directory(folder)) return 0;

        std::vector<fs::path> audio_files;
        for (const auto& e : entries(folder)) {
            const auto ext = e.path().extension();
            if (ext == ".npy" || ext == ".journal") audio_files.push_back(e.path());
        }
        for (const auto& file : audio_files) {
            // A failed file is logged and left out of the count, and the loop goes on to the next
            // one.
            try {
                fs::remove(file);
                ++deleted;
            } catch (const std::exception& e) {
                log().warning(fmt::format("Failed to delete {}: {}", file.string(), e.what()));
            }
        }

        // The folder is listed again so that files that could not be deleted show up:
        // metadata.json plus one stuck chunk gives two entries, and the folder stays.
        const auto left = entries(folder);
        const bool only_metadata =
            left.empty() || (left.size() == 1 && left[0].path().filename() == SESSION_METADATA_FILE);
        if (only_metadata) {
            // The metadata goes first because fs::remove refuses a folder that still has something
            // in it.
            if (!left.empty()) fs::remove(left[0].path());
            fs::remove(folder);
            log().debug("Removed empty session folder: " + folder.filename().string());
        }
        if (deleted > 0)
            log().info(fmt::format("Cleaned up {} audio files from session {}", deleted, folder.filename().string()));
    } catch (const std::exception& e) {
        log().error(fmt::format("Session cleanup error: {}", e.what()));
    }
    return deleted;
}

int cleanup_all_audio() {
    int deleted = 0;
    try {
        // Read before the loop so the summary below is logged even with 0 deletions, but not when
        // there is no sessions folder at all.
        const bool have_sessions = fs::is_directory(get_sessions_dir());
        for (const auto& e : entries(get_sessions_dir())) {
            std::error_code ec;
            // An entry whose type cannot be read counts as no directory and is skipped without
            // ending the loop.
            if (!e.is_directory(ec)) continue;
            try {
                fs::remove_all(e.path());
                // A session counts as one whatever it held: 3 session folders, 2 recovery files
                // and 4 sync files make a total of 9.
                ++deleted;
            } catch (const std::exception& err) {
                log().warning(fmt::format("Failed to delete session {}: {}", e.path().string(), err.what()));
            }
        }
        if (have_sessions) log().info(fmt::format("Cleaned up {} session folders", deleted));
    } catch (const std::exception& e) {
        log().error(fmt::format("Sessions cleanup error: {}", e.what()));
    }

    // Recovery and sync each have their own try block. A failed removal ends that step only, and
    // the count keeps what was deleted before it.
    try {
        for (const auto& e : entries(get_recovery_dir())) {
            if (!e.is_regular_file()) continue;
            fs::remove(e.path());
            ++deleted;
            log().debug("Deleted recovery file: " + e.path().filename().string());
        }
    } catch (const std::exception& e) {
        log().warning(fmt::format("Recovery cleanup error: {}", e.what()));
    }

    try {
        // One listing serves both passes. Files removed in the .wav pass are still in it, but
        // their names cannot also end in .pcm, so none is counted twice.
        const auto sync = entries(get_sync_audio_dir());
        for (const char* ext : {".wav", ".pcm"}) {
            for (const auto& e : sync) {
                if (!e.is_regular_file() || !e.path().filename().string().ends_with(ext)) continue;
                fs::remove(e.path());
                ++deleted;
            }
        }
    } catch (const std::exception& e) {
        log().warning(fmt::format("Sync audio cleanup error: {}", e.what()));
    }

    if (deleted > 0) log().info(fmt::format("Total cleanup: {} audio files/folders removed", deleted));
    return deleted;
}

AudioStorageStats get_audio_storage_stats() {
    AudioStorageStats stats;
    try {
        std::uintmax_t sessions_bytes = 0, recovery_bytes = 0, sync_bytes = 0;
        for (const auto& session : entries(get_sessions_dir())) {
            std::error_code ec;
            if (!session.is_directory(ec)) continue;
            ++stats.sessions_count;
            for (const auto& e : entries(session.path())) {
                const auto ext = e.path().extension();
                // The same two extensions that cleanup_session_audio deletes, so metadata is left
                // out of both the file count and the size.
                if ((ext != ".npy" && ext != ".journal") || !e.is_regular_file(ec)) continue;
                ++stats.sessions_files;
                sessions_bytes += file_size_or_zero(e);
            }
        }
        for (const auto& e : entries(get_recovery_dir()))
            if (e.is_regular_file()) recovery_bytes += file_size_or_zero(e);
        for (const auto& e : entries(get_sync_audio_dir())) {
            if (!e.is_regular_file()) continue;
            // Counts every regular file here, not just the .wav and .pcm files that
            // cleanup_all_audio removes.
            ++stats.sync_files;
            sync_bytes += file_size_or_zero(e);
        }
        // Sizes are filled in only after all folders were read, so an error on the way leaves them
        // at 0.0 while the counts keep what was reached. Example: 1,048,576 session bytes and
        // 524,288 sync bytes give 1.0 and 0.5, total 1.5.
        stats.sessions_size_mb = static_cast<double>(sessions_bytes) / MEGABYTE;
        stats.recovery_size_mb = static_cast<double>(recovery_bytes) / MEGABYTE;
        stats.sync_size_mb = static_cast<double>(sync_bytes) / MEGABYTE;
        stats.total_size_mb = stats.sessions_size_mb + stats.recovery_size_mb + stats.sync_size_mb;
    } catch (const std::exception& e) {
        log().error(fmt::format("Storage stats error: {}", e.what()));
    }
    return stats;
}

}  // namespace tellwise
