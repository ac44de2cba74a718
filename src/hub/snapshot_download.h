#pragma once
// Fetches the files of one revision of a Hub repository into the local cache
// (hub_cache.h) and returns its snapshot folder, as the Hub client's
// snapshot_download does:
//
//   tellwise::SnapshotDownloadOptions options;
//   options.allow_patterns = {"config.json", "model.bin", "vocabulary.*"};
//   options.progress = [](std::uint64_t done, std::uint64_t total) { ... };
//   std::filesystem::path folder =
//       tellwise::snapshot_download("Systran/faster-whisper-base", options);
//
// The revision is looked up on the Hub (so a moved "main" is followed); files
// already in the cache are not fetched again; a transfer that was cut off
// continues from its partial file, in this call (a few retries) or the next.
// The snapshot folder appears only when every file of the revision is
// complete, so a half-finished download never looks like a model. When the
// Hub cannot be reached, a complete cached snapshot is used instead.
//
// Blocks for the whole transfer; call it off the UI thread. Two calls for the
// same repository, in this process or another (the Hub client's lock files),
// never write the same file at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/hub_cache.h"
#include "hub/hub_client.h"

namespace tellwise {

struct SnapshotDownloadOptions {
    std::string revision = "main";
    // Shell-style patterns ('*', '?') for the files wanted; empty = all.
    std::vector<std::string> allow_patterns;
    // Files the snapshot must hold to count as usable (from the cache too).
    std::vector<std::string> required_files;
    // Picks the files to fetch from the revision's whole listing, when what
    // is wanted depends on what the repository holds; used instead of
    // allow_patterns. May throw HubError to refuse the repository.
    std::function<std::vector<std::string>(const std::vector<std::string>& listing)> select_files;
    // Whether a snapshot already in the cache can serve, beyond holding
    // required_files (checked for local-only calls and when the Hub cannot
    // be reached).
    std::function<bool(const std::filesystem::path& snapshot)> accept_snapshot;
    // Only the cache; a missing snapshot throws HubError NOT_CACHED, whose
    // text says "local_files_only".
    bool local_files_only = false;
    // Bytes of the wanted files that are in the cache, and their total.
    // Called on the downloading thread, at most about once per permille.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Further attempts, each resuming, when a transfer is cut off.
    int retries = 3;
};

// Throws HubError.
std::filesystem::path snapshot_download(std::string_view repo_id, const SnapshotDownloadOptions& options,
                                        const HubCache& cache = HubCache::from_environment(),
                                        const HubClient& client = HubClient());

// Shell-style match of a whole name: '*' any run of characters, '?' one.
bool matches_pattern(std::string_view name, std::string_view pattern);

}  // namespace tellwise
