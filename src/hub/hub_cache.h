#pragma once
// The Hugging Face Hub's local cache, in the layout its Python client writes,
// so that a cache filled by other tools is used as it is and ours serves them:
//
//   <HF_HOME>/hub/models--Systran--faster-whisper-base/
//       blobs/<etag>                     file contents, named by their ETag
//       blobs/<etag>.incomplete          a transfer in progress (resumed later)
//       refs/main                        the commit hash "main" pointed at
//       snapshots/<commit>/<file>        relative links ../../blobs/<etag>
//   <HF_HOME>/hub/.locks/models--Systran--faster-whisper-base/<etag>.lock
//
// Nothing here touches the network. All functions may be called from any
// thread; writes are atomic (a reader sees a ref or a snapshot either whole
// or not at all).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

class HubCache {
public:
    // `hub_dir` is the folder that holds the models--* folders.
    explicit HubCache(std::filesystem::path hub_dir);
    // <HF_HOME>/hub, or ~/.cache/huggingface/hub when HF_HOME is not set
    // (read afresh on every call).
    static HubCache from_environment();

    const std::filesystem::path& root() const { return root_; }

    // "Systran/faster-whisper-base" -> "models--Systran--faster-whisper-base".
    static std::string repo_folder_name(std::string_view repo_id);
    std::filesystem::path repo_folder(std::string_view repo_id) const;
    std::filesystem::path blob_path(std::string_view repo_id, std::string_view etag) const;
    std::filesystem::path snapshot_folder(std::string_view repo_id, std::string_view commit) const;
    std::filesystem::path lock_path(std::string_view repo_id, std::string_view etag) const;

    // The commit a ref (such as "main") names, when the cache holds it.
    std::optional<std::string> read_ref(std::string_view repo_id, std::string_view revision) const;
    // Throws HubError (FILESYSTEM) when the file cannot be written.
    void write_ref(std::string_view repo_id, std::string_view revision, std::string_view commit) const;

    // The snapshot folder of a revision (a commit hash, or a ref resolved
    // through refs/), when it exists.
    std::optional<std::filesystem::path> find_snapshot(std::string_view repo_id, std::string_view revision) const;
    // True when snapshots/ holds at least one entry.
    bool has_snapshot(std::string_view repo_id) const;

    // Makes snapshots/<commit> hold `files` (paths inside the repository),
    // each a relative link to blobs/<etags[i]>, all appearing at once: the
    // links are made in a staging folder that is then renamed into place.
    // When the snapshot folder already exists (another tool started it), the
    // missing links are added to it. Where links cannot be made, the blob is
    // copied instead. Throws HubError (FILESYSTEM).
    std::filesystem::path publish_snapshot(std::string_view repo_id, std::string_view commit,
                                           const std::vector<std::string>& files,
                                           const std::vector<std::string>& etags) const;

private:
    std::filesystem::path root_;
};

// Names that come from a server and become parts of cache paths must not be
// able to point anywhere else.
bool is_commit_hash(std::string_view text);
bool is_safe_etag(std::string_view etag);
// A relative path inside a repository: no empty, "." or ".." parts, no
// backslashes, drive letters or control characters.
bool is_safe_repo_path(std::string_view path);
// A repository id "owner/name" by the Hub's rules; anything else (a URL, a
// path, "..", "--") never becomes an address or a cache folder.
bool is_safe_repo_id(std::string_view repo_id);
// The ETag as the Hub client stores it: without a weak prefix and quotes.
std::string normalize_etag(std::string_view etag);

}  // namespace tellwise
