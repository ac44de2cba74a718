/*
 * Turns a size name, an existing folder or a repository id into the path of a model folder. The
 * three readings are tried in that order and the first match wins. An existing folder is returned
 * at once, without the Hub or the cache; the other two give a repository id, which goes to
 * snapshot_download with a fixed choice of files.
 */
#include "hub/whisper_model_download.h"

#include <algorithm>

#include <fmt/format.h>

#include "hub/hub_error.h"
#include "hub/snapshot_download.h"

namespace fs = std::filesystem;

namespace tellwise {

bool is_whisper_model_size(std::string_view name) {
    // Compares characters, not pointers, because name is a string_view. The match is exact, so
    // "Small" is not a size.
    return std::find(WHISPER_MODEL_SIZES.begin(), WHISPER_MODEL_SIZES.end(), name) != WHISPER_MODEL_SIZES.end();
}

std::string whisper_repo_name(std::string_view size) {
    return "faster-whisper-" + std::string(size);
}

std::string whisper_repo_id(std::string_view size) {
    return std::string(WHISPER_REPO_OWNER) + "/" + whisper_repo_name(size);
}

fs::path download_whisper_model(std::string_view size_or_id, const WhisperDownloadOptions& options) {
    // With ec, is_directory answers false on an error instead of throwing.
    std::error_code ec;
    std::string repo_id;
    if (is_whisper_model_size(size_or_id)) {
        repo_id = whisper_repo_id(size_or_id);
    } else if (!size_or_id.empty() && fs::is_directory(fs::path(std::string(size_or_id)), ec)) {
        return fs::path(std::string(size_or_id));
    } else if (size_or_id.find('/') != std::string_view::npos && is_safe_repo_id(size_or_id)) {
        repo_id = std::string(size_or_id);
    } else {
        throw HubError(HubError::Kind::NOT_FOUND, fmt::format("Invalid model size '{}', expected one of: {}",
                                                              size_or_id, fmt::join(WHISPER_MODEL_SIZES, ", ")));
    }

    SnapshotDownloadOptions snapshot;
    // What the runtime reads; READMEs and the like stay on the Hub.
    snapshot.allow_patterns = {"config.json", "preprocessor_config.json", "model.bin", "tokenizer.json",
                               "vocabulary.*"};
    // A snapshot lacking files for the other three patterns still counts as usable.
    snapshot.required_files = {"config.json", "model.bin"};
    snapshot.local_files_only = options.local_files_only;
    snapshot.progress = options.progress;
    return snapshot_download(repo_id, snapshot);
}

}  // namespace tellwise
