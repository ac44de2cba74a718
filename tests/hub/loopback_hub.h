#pragma once
// A Hugging Face Hub on 127.0.0.1 that speaks the Hub's API the way its
// Python client uses it: the revision API listing a repository's files,
// HEAD/GET on /<repo>/resolve/<rev>/<file> with X-Repo-Commit, ETag,
// X-Linked-Etag/X-Linked-Size and Content-Length, large (LFS) files
// redirected to a CDN address that serves byte ranges. It serves the files of
// real folders (read when a repository is added) plus a README.md, and can
// cut transfers short to imitate a dropped connection.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace httplib {
class Server;
}

namespace tellwise::test {

struct HubRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header, when sent
    int status = 0;
};

class LoopbackHub {
public:
    // Files of at least this size are served as LFS files.
    static constexpr std::size_t LFS_THRESHOLD = 1'000'000;

    LoopbackHub();
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    // Serves every file of `folder` (and a README.md) as `repo_id` at one
    // commit; "main" points at it.
    void add_repository(const std::string& repo_id, const std::filesystem::path& folder);

    // One more file in a repository (any name, also unsafe ones).
    void add_file(const std::string& repo_id, const std::string& name, const std::string& content);
    // Serves other bytes of the same size for a file, under its old ETag.
    void tamper(const std::string& repo_id, const std::string& file);

    std::string endpoint() const;  // http://127.0.0.1:<port>
    std::string commit(const std::string& repo_id) const;
    // The ETag a file is stored under: SHA-256 for LFS files, the git blob
    // hash otherwise.
    std::string etag(const std::string& repo_id, const std::string& file) const;
    std::string content(const std::string& repo_id, const std::string& file) const;
    std::vector<std::string> files(const std::string& repo_id) const;

    // The next `times` transfers of that file's content (any repository)
    // stop once `offset` bytes of the file have been sent; -1 for always.
    void cut_transfers(const std::string& file, std::uint64_t offset, int times);

    std::vector<HubRequest> requests() const;
    void clear_requests();

private:
    struct File {
        std::string content;
        std::string etag;
        bool lfs = false;
    };
    struct Repository {
        std::string commit;
        std::map<std::string, File> files;
    };
    struct Cut {
        std::uint64_t offset = 0;
        int times = 0;
    };

    void install_routes();
    const File* find_lfs(const std::string& sha256, std::string* name) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Repository> repos_;
    std::map<std::string, Cut> cuts_;
    std::vector<HubRequest> requests_;
};

// An address on loopback where nothing listens: the Hub "offline".
std::string unreachable_endpoint();

// Removes the proxy variables, so loopback traffic goes straight through
// whatever the machine's environment holds.
void clear_proxy_variables(ScopedEnv& env);

// Hex digests, as the Hub names its blobs.
std::string sha256_hex(const std::string& data);
std::string git_blob_sha1(const std::string& data);

}  // namespace tellwise::test
