/*
 * Maps repository ids, revisions and ETags to paths under one root folder, and reads and writes
 * the refs and snapshots there. A lookup turns a revision into a commit, through refs/ unless it
 * already is a hash, and then checks for that commit's folder. Publishing goes the other way: with
 * the blobs already stored, it links them under their repository names and moves the finished
 * folder into place. The object holds nothing but the root path, so all state is on disk. The free
 * functions at the end check or tidy the names that become parts of these paths.
 */
#include "hub/hub_cache.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "hub/hub_error.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

HubError filesystem_error(const std::string& what, const fs::path& path, const std::error_code& ec) {
    return HubError(HubError::Kind::FILESYSTEM, fmt::format("{} '{}': {}", what, path.string(), ec.message()));
}

// True for an empty text as well, so the caller has to test the length itself.
bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The name of a repository path as a file-system path, part by part.
fs::path repo_relative_path(std::string_view repo_path) {
    // Joining part by part lets fs::path use the platform's own separator. For "a/b.bin" the first
    // part is "a" (start 0, end 1); start then moves to 2 and "b.bin" runs to the end of the text.
    fs::path out;
    std::size_t start = 0;
    while (start <= repo_path.size()) {
        const std::size_t slash = repo_path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? repo_path.size() : slash;
        out /= std::string(repo_path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Links `pointer` to `blob` with a relative target (so the cache can be
// moved as a whole), or copies the blob where the file system has no links.
void link_blob(const fs::path& blob, const fs::path& pointer) {
    std::error_code ec;
    fs::create_directories(pointer.parent_path(), ec);
    if (ec) throw filesystem_error("Cannot create folder", pointer.parent_path(), ec);
    // Worked out from the two paths as text, so neither file has to exist. A pointer at
    // snapshots/<commit>/sub/f gets "../../../blobs/<etag>", one ".." for each folder between it
    // and the repository folder.
    const fs::path target = blob.lexically_relative(pointer.parent_path());
    fs::create_symlink(target, pointer, ec);
    if (!ec) return;
    // Something already has this name, for instance a link whose blob is gone. It is removed and
    // the link tried once more; if that fails too, the copy below takes over.
    if (ec == std::errc::file_exists) {
        fs::remove(pointer, ec);
        fs::create_symlink(target, pointer, ec);
        if (!ec) return;
    }
    std::error_code copy_ec;
    // Copies from the blob's full path, not from `target`, which only makes sense seen from the
    // pointer's folder. Overwriting is allowed because an older entry may still be there.
    fs::copy_file(blob, pointer, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) throw filesystem_error("Cannot link or copy the cached file to", pointer, copy_ec);
}

}  // namespace

HubCache::HubCache(fs::path hub_dir) : root_(std::move(hub_dir)) {}

HubCache HubCache::from_environment() {
    return HubCache(get_hf_cache_dir() / "hub");
}

// Only '/' is replaced. An id with "--" of its own could share a folder with another: "a--b/c" and
// "a/b--c" both give "models--a--b--c". is_safe_repo_id refuses such ids.
std::string HubCache::repo_folder_name(std::string_view repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

fs::path HubCache::repo_folder(std::string_view repo_id) const {
    return root_ / repo_folder_name(repo_id);
}

fs::path HubCache::blob_path(std::string_view repo_id, std::string_view etag) const {
    return repo_folder(repo_id) / "blobs" / std::string(etag);
}

fs::path HubCache::snapshot_folder(std::string_view repo_id, std::string_view commit) const {
    return repo_folder(repo_id) / "snapshots" / std::string(commit);
}

// Locks lie outside the repository's folder, one name per blob. This only builds the path; no lock
// is taken here.
fs::path HubCache::lock_path(std::string_view repo_id, std::string_view etag) const {
    return root_ / ".locks" / repo_folder_name(repo_id) / (std::string(etag) + ".lock");
}

std::optional<std::string> HubCache::read_ref(std::string_view repo_id, std::string_view revision) const {
    // A refused name, a missing file and unusable content all end in nullopt, so the caller sees
    // each of them as a ref that is not cached.
    if (!is_safe_repo_path(revision)) return std::nullopt;
    std::ifstream in(repo_folder(repo_id) / "refs" / repo_relative_path(revision), std::ios::binary);
    if (!in) return std::nullopt;
    std::string commit;
    // Only the first line counts. The loop below drops the white space after the hash, such as the
    // '\r' of a file saved with Windows line ends.
    std::getline(in, commit);
    while (!commit.empty() && std::isspace(static_cast<unsigned char>(commit.back()))) commit.pop_back();
    // The result becomes a folder name in find_snapshot, so whatever else the file holds is not
    // passed on.
    if (!is_commit_hash(commit)) return std::nullopt;
    return commit;
}

void HubCache::write_ref(std::string_view repo_id, std::string_view revision, std::string_view commit) const {
    // Both names are checked before the disk is touched, so a refused pair leaves the old ref as
    // it was.
    if (!is_safe_repo_path(revision) || !is_commit_hash(commit))
        throw HubError(HubError::Kind::BAD_RESPONSE,
                       fmt::format("Refusing to store ref '{}' -> '{}' for {}", revision, commit, repo_id));
    const fs::path path = repo_folder(repo_id) / "refs" / repo_relative_path(revision);
    try {
        // A system_error is turned into a HubError, which spares callers a second exception type
        // for a failed write.
        write_file_atomically(path, commit);
    } catch (const std::system_error& e) {
        throw filesystem_error("Cannot write", path, e.code());
    }
}

std::optional<fs::path> HubCache::find_snapshot(std::string_view repo_id, std::string_view revision) const {
    std::string commit;
    // A full hash is its own answer and needs no file in refs/. A branch name made of 40 hex
    // digits would therefore be read as a commit.
    if (is_commit_hash(revision)) {
        commit = std::string(revision);
    } else if (auto ref = read_ref(repo_id, revision)) {
        commit = *ref;
    } else {
        return std::nullopt;
    }
    const fs::path folder = snapshot_folder(repo_id, commit);
    std::error_code ec;
    // Only the folder is tested, not its files: a snapshot that another tool has begun may still
    // lack some.
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

bool HubCache::has_snapshot(std::string_view repo_id) const {
    std::error_code ec;
    // Opening the folder reads the first entry, which is enough. A missing folder sets ec and
    // counts as no snapshot.
    fs::directory_iterator it(repo_folder(repo_id) / "snapshots", ec);
    return !ec && it != fs::directory_iterator();
}

fs::path HubCache::publish_snapshot(std::string_view repo_id, std::string_view commit,
                                    const std::vector<std::string>& files,
                                    const std::vector<std::string>& etags) const {
    // files[i] belongs to etags[i], so lists of different length cannot be paired up.
    if (!is_commit_hash(commit) || files.size() != etags.size())
        throw HubError(HubError::Kind::BAD_RESPONSE, fmt::format("Bad snapshot of {} at '{}'", repo_id, commit));
    const fs::path repo = repo_folder(repo_id);
    const fs::path final_folder = snapshot_folder(repo_id, commit);
    std::error_code ec;

    if (fs::is_directory(final_folder, ec)) {
        // Started by another tool: complete it in place, missing links only.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path pointer = final_folder / repo_relative_path(files[i]);
            // fs::exists follows links, so a link whose blob is missing counts as absent too and
            // is made anew by link_blob.
            if (!fs::exists(pointer, ec)) link_blob(blob_path(repo_id, etags[i]), pointer);
        }
        return final_folder;
    }

    // The staging folder sits at the same depth as snapshots/<commit>, so the
    // relative links stay right after the rename. Its name is our own, so
    // another program publishing the same commit never shares it.
    const fs::path staging = repo / ".staging" / fmt::format("{}.{}", commit, std::random_device{}());
    fs::create_directories(staging, ec);
    if (ec) throw filesystem_error("Cannot create folder", staging, ec);
    for (std::size_t i = 0; i < files.size(); ++i)
        link_blob(blob_path(repo_id, etags[i]), staging / repo_relative_path(files[i]));

    // rename does not create parent folders, and for the first snapshot of a repository snapshots/
    // may not exist yet.
    fs::create_directories(final_folder.parent_path(), ec);
    if (ec) throw filesystem_error("Cannot create folder", final_folder.parent_path(), ec);
    // A rename cannot replace a folder that has entries, so a commit published by someone else in
    // the meantime shows up here as an error.
    fs::rename(staging, final_folder, ec);
    if (ec) {
        // Someone else published the same commit meanwhile: theirs stands.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        // The clean-up uses its own error code, so `ec` still holds the reason the rename failed.
        if (!fs::is_directory(final_folder, ignored)) throw filesystem_error("Cannot create", final_folder, ec);
    }
    fs::remove(repo / ".staging", ec);  // only when empty
    return final_folder;
}

bool is_commit_hash(std::string_view text) {
    return text.size() == 40 && is_hex(text);
}

bool is_safe_etag(std::string_view etag) {
    // Refusing a leading dot rules out "." and "..". As no slash passes the test below either, the
    // ETag stays a single file name.
    if (etag.empty() || etag.size() > 128 || etag.front() == '.') return false;
    return std::all_of(etag.begin(), etag.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.'; });
}

bool is_safe_repo_path(std::string_view path) {
    if (path.empty() || path.size() > 1024) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The empty part covers a leading, a trailing and a doubled slash: "a//b" has an empty
        // part between its two slashes.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool is_safe_repo_id(std::string_view repo_id) {
    // The Hub's own rules (huggingface_hub's validate_repo_id), ASCII only:
    // owner and name of letters, digits, '-', '_' and '.', each beginning and
    // ending with a letter, digit or '_'; no "--" (the cache's separator) and
    // no ".."; not ending in ".git"; at most 96 characters.
    constexpr std::size_t MAX_LENGTH = 96;
    if (repo_id.empty() || repo_id.size() > MAX_LENGTH) return false;
    const std::size_t slash = repo_id.find('/');
    // Exactly one slash is required, so a bare "name" fails just as "a/b/c" does.
    if (slash == std::string_view::npos || repo_id.find('/', slash + 1) != std::string_view::npos) return false;
    if (repo_id.find("--") != std::string_view::npos || repo_id.find("..") != std::string_view::npos) return false;
    if (repo_id.size() >= 4 && repo_id.substr(repo_id.size() - 4) == ".git") return false;
    auto word = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    auto part_ok = [&](std::string_view part) {
        // The empty test has to come first, since front() and back() need at least one character.
        if (part.empty() || !word(part.front()) || !word(part.back())) return false;
        return std::all_of(part.begin(), part.end(),
                           [&](unsigned char c) { return c < 0x80 && (word(c) || c == '-' || c == '.'); });
    };
    return part_ok(repo_id.substr(0, slash)) && part_ok(repo_id.substr(slash + 1));
}

std::string normalize_etag(std::string_view etag) {
    std::string_view e = etag;
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.front()))) e.remove_prefix(1);
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.remove_suffix(1);
    // The order matters, because the weak prefix stands outside the quotes: W/"abc" becomes "abc"
    // in quotes here, and the loops below leave abc.
    if (e.substr(0, 2) == "W/") e.remove_prefix(2);
    while (!e.empty() && e.front() == '"') e.remove_prefix(1);
    while (!e.empty() && e.back() == '"') e.remove_suffix(1);
    return std::string(e);
}

}  // namespace tellwise
