/*
 * Turns a repository name and revision into a local snapshot folder. The Hub resolves the revision
 * to a commit, and from then on everything is keyed by that commit, so a branch that moves
 * meanwhile cannot mix versions. Each chosen file is identified by its ETag, fetched into a
 * partial file under a per-blob lock, checked, flushed and renamed into the blob store. Only after
 * the last blob is in place is the snapshot published, and the ref is written after that. If the
 * Hub is unreachable or local-only mode is set, the answer comes from the cache alone.
 */
#include "hub/snapshot_download.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/logging_config.h"
#include "hub/hub_error.h"
#include "platform/file_lock.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.hub");
}

constexpr auto LOCK_POLL = std::chrono::milliseconds(250);
// Multiplied by the attempt number, so three retries pause for 500, 1000 and 1500 ms.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(500);

// The predicate takes unsigned char because isxdigit is undefined for negative values, which plain
// char can hold.
bool is_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string sha256_of_file(const fs::path& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw HubError(HubError::Kind::INTEGRITY, "Cannot compute SHA-256 (OpenSSL)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HubError(HubError::Kind::FILESYSTEM, fmt::format("Cannot read '{}'", path.string()));
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the stream's fail state, yet gcount() still
    // tells how many bytes arrived. They are hashed before the loop condition ends it: a 2.5 MiB
    // file takes two full reads and one half-full one.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// A missing file and an empty one both give 0, so callers comparing with an expected size also
// test fs::exists; otherwise a zero-byte file would count as present before it was created.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Only presence is tested, not size or content. Links are followed, so one whose blob is gone
// counts as missing. An empty list is held by any snapshot.
bool snapshot_holds(const fs::path& snapshot, const std::vector<std::string>& files) {
    std::error_code ec;
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& f) { return fs::is_regular_file(snapshot / f, ec); });
}

// Reports at most about once per permille, and always the final state.
class ProgressReporter {
public:
    // The sink is kept by reference and must outlive the reporter.
    ProgressReporter(const std::function<void(std::uint64_t, std::uint64_t)>& sink, std::uint64_t total)
        : sink_(sink), total_(total) {}
    void report(std::uint64_t done) {
        if (!sink_) return;
        // With a total of 50000, 120 and 149 bytes both give 2 and the second is dropped, while
        // 150 gives 3 and goes through. A zero total counts as finished, which also avoids
        // dividing by zero.
        const std::uint64_t permille = total_ ? done * 1000 / total_ : 1000;
        // reported_ lets the very first report through although its permille may equal the initial
        // 0. A report with done equal to total is not filtered, so the sink may see the final
        // state more than once.
        if (reported_ && permille == last_permille_ && done != total_) return;
        reported_ = true;
        last_permille_ = permille;
        sink_(done, total_);
    }

private:
    const std::function<void(std::uint64_t, std::uint64_t)>& sink_;
    std::uint64_t total_;
    std::uint64_t last_permille_ = 0;
    bool reported_ = false;
};

// Holds the Hub client's lock file of one blob, waiting while another
// download (maybe another program) holds it.
class BlobLock {
public:
    // Polls without a time limit while the lock is held elsewhere. It also returns when locking
    // fails outright, so a constructed BlobLock does not prove that the lock is held.
    explicit BlobLock(const fs::path& path) {
        bool told = false;
        while (true) {
            const auto result = lock_.try_lock(path);
            if (result == platform::ExclusiveFileLock::Result::ACQUIRED) return;
            if (result == platform::ExclusiveFileLock::Result::FAILED) {
                log().warning(
                    fmt::format("Cannot lock '{}' ({}); downloading without the lock", path.string(), lock_.error()));
                return;
            }
            if (!told) log().info(fmt::format("Waiting for another download of the same file ({})", path.string()));
            told = true;
            std::this_thread::sleep_for(LOCK_POLL);
        }
    }

private:
    platform::ExclusiveFileLock lock_;
};

void fetch_blob(const HubCache& cache, const HubClient& client, std::string_view repo_id, std::string_view file,
                const HubFileMetadata& meta, int retries, const std::function<void(std::uint64_t)>& progress) {
    const fs::path blob = cache.blob_path(repo_id, meta.etag);
    // Blobs get their final name only after the checks below, so a matching size is enough to skip
    // the lock and the transfer.
    if (size_or_zero(blob) == meta.size && fs::exists(blob)) return;
    BlobLock lock(cache.lock_path(repo_id, meta.etag));
    if (size_or_zero(blob) == meta.size && fs::exists(blob)) return;  // finished while we waited

    // The suffix is appended to the ETag-based name, so a partial file is resumed only for the
    // same content, and it sits beside the blob, so the later rename stays within one folder.
    fs::path partial = blob;
    partial += ".incomplete";
    if (const auto have = size_or_zero(partial); have > 0)
        log().info(fmt::format("Resuming '{}' of {} at {} of {} bytes", file, repo_id, have, meta.size));
    else
        log().info(fmt::format("Downloading '{}' of {} ({} bytes)", file, repo_id, meta.size));
    // With retries = 3 there are up to four download calls, each continuing from what the previous
    // one left in the partial file.
    for (int attempt = 0;; ++attempt) {
        try {
            client.download(meta.location, partial, meta.size, progress);
            break;
        } catch (const HubError& e) {
            // Only a network failure is worth repeating; an HTTP status or a bad answer goes
            // straight to the caller. The partial file is left for a later call.
            if (e.kind() != HubError::Kind::NETWORK || attempt >= retries) throw;
            log().warning(fmt::format("{} - trying again", e.what()));
            std::this_thread::sleep_for(RETRY_PAUSE * (attempt + 1));
        }
    }
    // Only an LFS ETag is a SHA-256 of the content, so other files are not hashed here.
    if (meta.lfs && is_sha256(meta.etag)) {
        const std::string actual = sha256_of_file(partial);
        if (actual != meta.etag) {
            std::error_code ec;
            // Without the removal the next call would resume from the damaged bytes. The error
            // code is ignored so that the integrity failure is what gets reported.
            fs::remove(partial, ec);
            throw HubError(HubError::Kind::INTEGRITY,
                           fmt::format("'{}' of {} arrived damaged (SHA-256 {} instead of {}); it will be fetched "
                                       "again",
                                       file, repo_id, actual, meta.etag));
        }
    }
    std::string error;
    // Flushing has to precede the rename: after a crash, a blob under its final name would
    // otherwise be taken as complete although its data never reached the disk.
    if (!platform::flush_file_to_disk(partial, error))
        throw HubError(HubError::Kind::FILESYSTEM, fmt::format("Cannot flush '{}': {}", partial.string(), error));
    std::error_code ec;
    fs::rename(partial, blob, ec);
    if (ec)
        throw HubError(HubError::Kind::FILESYSTEM,
                       fmt::format("Cannot move '{}' into place: {}", partial.string(), ec.message()));
}

}  // namespace

// '/' is an ordinary character here, so '*' also runs across folder separators.
bool matches_pattern(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point for the last '*'.
    std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    // For "aab" against "*ab", the star first matches nothing and 'a' fits, but the second 'a'
    // fails against 'b'. The star then swallows one character, matching restarts at the second
    // 'a', and "ab" fits to the end.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

fs::path snapshot_download(std::string_view repo_id, const SnapshotDownloadOptions& options, const HubCache& cache,
                           const HubClient& client) {
    if (!is_safe_repo_id(repo_id))
        throw HubError(HubError::Kind::NOT_FOUND, fmt::format("'{}' is not a valid repository id", repo_id));

    // Shared by the local-only path and the unreachable-Hub path, so both judge a cached snapshot
    // by the same tests. The caller's accept_snapshot runs last, once the required files are known
    // to exist.
    auto usable_local = [&]() -> std::optional<fs::path> {
        auto snapshot = cache.find_snapshot(repo_id, options.revision);
        if (!snapshot || !snapshot_holds(*snapshot, options.required_files)) return std::nullopt;
        if (options.accept_snapshot && !options.accept_snapshot(*snapshot)) return std::nullopt;
        return snapshot;
    };

    if (options.local_files_only) {
        if (auto snapshot = usable_local()) return *snapshot;
        throw HubError(HubError::Kind::NOT_CACHED,
                       fmt::format("{} (revision '{}') is not in the local cache {} and downloads are switched off "
                                   "(local_files_only=True)",
                                   repo_id, options.revision, cache.repo_folder(repo_id).string()));
    }

    HubRevision info;
    try {
        info = client.revision_info(repo_id, options.revision);
    } catch (const HubError& e) {
        // A 503 falls back to the cache, but a 404 or 401 is a real answer and is passed on, even
        // if an older copy is cached.
        const bool unreachable =
            e.kind() == HubError::Kind::NETWORK || (e.kind() == HubError::Kind::HTTP && e.http_status() >= 500);
        if (!unreachable) throw;
        if (auto snapshot = usable_local()) {
            log().warning(fmt::format("{} - using the cached copy of {}", e.what(), repo_id));
            return *snapshot;
        }
        // Kind and status are kept, so the caller still sees a network or server problem rather
        // than NOT_CACHED.
        throw HubError(e.kind(), fmt::format("{}; {} is not in the local cache either", e.what(), repo_id),
                       e.http_status());
    }

    std::vector<std::string> files;
    const std::vector<std::string> selected = options.select_files ? options.select_files(info.files) : info.files;
    for (const auto& f : selected) {
        const bool wanted = options.select_files || options.allow_patterns.empty() ||
                            std::any_of(options.allow_patterns.begin(), options.allow_patterns.end(),
                                        [&](const std::string& p) { return matches_pattern(f, p); });
        if (!wanted) continue;
        // These names become paths below the snapshot folder, so they are checked here even when
        // select_files supplied them.
        if (!is_safe_repo_path(f))
            throw HubError(HubError::Kind::BAD_RESPONSE,
                           fmt::format("{} lists a file with an unsafe name: '{}'", repo_id, f));
        files.push_back(f);
    }
    // Checked against the chosen files, not the full listing: a required file that the patterns
    // leave out fails here too.
    for (const auto& required : options.required_files)
        if (std::find(files.begin(), files.end(), required) == files.end())
            throw HubError(HubError::Kind::NOT_FOUND,
                           fmt::format("{} at '{}' has no '{}'", repo_id, options.revision, required));

    const fs::path snapshot = cache.snapshot_folder(repo_id, info.commit);
    // When all chosen files are already there, no metadata is requested and progress is not
    // called.
    if (!snapshot_holds(snapshot, files)) {
        std::vector<HubFileMetadata> metas;
        std::uint64_t total = 0;
        for (const auto& f : files) {
            // Asks for the resolved commit rather than the revision name. metas[i] belongs to
            // files[i], an order the loops below and publish_snapshot rely on.
            HubFileMetadata meta = client.file_metadata(repo_id, info.commit, f);
            if (!meta.commit.empty() && meta.commit != info.commit)
                throw HubError(HubError::Kind::BAD_RESPONSE,
                               fmt::format("'{}' of {} answered for commit {} instead of {}", f, repo_id, meta.commit,
                                           info.commit));
            total += meta.size;
            metas.push_back(std::move(meta));
        }
        ProgressReporter reporter(options.progress, total);
        std::vector<std::uint64_t> have(metas.size());
        auto sum = [&] {
            std::uint64_t s = 0;
            for (auto h : have) s += h;
            return s;
        };
        for (std::size_t i = 0; i < metas.size(); ++i) {
            const fs::path blob = cache.blob_path(repo_id, metas[i].etag);
            have[i] = size_or_zero(blob) == metas[i].size && fs::exists(blob)
                          ? metas[i].size
                          : size_or_zero(fs::path(blob) += ".incomplete");
            // A partial file may be longer than announced; the cap keeps the reported sum from
            // exceeding the total.
            have[i] = std::min(have[i], metas[i].size);
        }
        reporter.report(sum());
        std::vector<std::string> etags;
        for (std::size_t i = 0; i < metas.size(); ++i) {
            fetch_blob(cache, client, repo_id, files[i], metas[i], options.retries, [&](std::uint64_t bytes) {
                have[i] = bytes;
                reporter.report(sum());
            });
            // fetch_blob returns without calling progress when the blob is already there, for
            // instance because another process finished it, so the full size is entered here.
            have[i] = metas[i].size;
            reporter.report(sum());
            etags.push_back(metas[i].etag);
        }
        cache.publish_snapshot(repo_id, info.commit, files, etags);
        log().info(fmt::format("{} is in the cache at {}", repo_id, snapshot.string()));
    }
    // Done last, so the ref is not moved to this commit before its snapshot exists. A revision
    // that is already the commit hash needs no ref.
    if (options.revision != info.commit) cache.write_ref(repo_id, options.revision, info.commit);
    return snapshot;
}

}  // namespace tellwise
