#pragma once
// Talks to the Hugging Face Hub (or whatever HF_ENDPOINT names) the way its
// Python client does, over libcurl: the revision API lists a repository's
// files at a commit, a HEAD on a file's `resolve` address gives its ETag,
// size and commit, and the content is fetched from where that answer points
// (often a CDN, after redirects), resumed from a partial file.
//
// Connections honour the usual proxy variables (https_proxy, http_proxy,
// no_proxy, ...) and check certificates against the system's store.
// A HubClient holds no connection between calls; distinct objects may be
// used from different threads at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

// The Hub's address: HF_ENDPOINT without a trailing '/', or
// https://huggingface.co when that is not set.
std::string hub_endpoint();

// Whether a connection to the endpoint's host (its port, 443 for https)
// can be opened within `timeout`; goes through a configured proxy.
bool is_hub_reachable(const std::string& endpoint, std::chrono::milliseconds timeout);

struct HubRevision {
    std::string commit;              // the 40-digit hash the revision points at
    std::vector<std::string> files;  // every file of the repository at that commit
};

struct HubFileMetadata {
    std::string commit;  // X-Repo-Commit
    std::string etag;    // normalised: no quotes, no weak prefix
    std::uint64_t size = 0;
    std::string location;  // where to fetch the content
    bool lfs = false;      // stored in LFS: the ETag is the SHA-256 of the content
};

class HubClient {
public:
    explicit HubClient(std::string endpoint = hub_endpoint());

    const std::string& endpoint() const { return endpoint_; }
    std::string api_url(std::string_view repo_id, std::string_view revision) const;
    std::string resolve_url(std::string_view repo_id, std::string_view revision, std::string_view file) const;

    // Throws HubError: NOT_FOUND for an unknown repository or revision,
    // NETWORK, HTTP or BAD_RESPONSE otherwise.
    HubRevision revision_info(std::string_view repo_id, std::string_view revision) const;
    HubFileMetadata file_metadata(std::string_view repo_id, std::string_view revision, std::string_view file) const;

    // Brings `partial` up to `expected_size` bytes from `url`, continuing
    // after the bytes it already holds (a Range request; a server that
    // ignores the range makes it start over). `progress` receives the
    // file's size so far. Throws HubError; what arrived stays in `partial`.
    void download(const std::string& url, const std::filesystem::path& partial, std::uint64_t expected_size,
                  const std::function<void(std::uint64_t)>& progress = {}) const;

private:
    std::string endpoint_;
};

// Percent-encodes everything but unreserved characters (and '/' when kept).
std::string url_quote(std::string_view text, bool keep_slash);

}  // namespace tellwise
