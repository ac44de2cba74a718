/*
 * Gathers the pieces into batched writev calls on a temporary file next to the target, then
 * flushes, closes and renames it over the target. The initializer_list overload only forwards to
 * the span overload, which does the work. Two values, next and offset, carry the position between
 * batches, so a short write resumes in mid-piece. The order is fixed: the data must be on disk
 * before the rename, and the folder is flushed after it.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tellwise {
namespace {

constexpr std::size_t IOV_BATCH = 512;  // below every system's IOV_MAX

[[noreturn]] void fail(int err, const std::string& what, const fs::path& path) {
    throw std::system_error(err, std::generic_category(),
                            "[Errno " + std::to_string(err) + "] " + what + " " + std::strerror(err) + ": '" +
                                path.string() + "'");
}

}  // namespace

void write_file_atomically(const fs::path& path, std::initializer_list<std::span<const std::byte>> pieces) {
    write_file_atomically(path, std::span<const std::span<const std::byte>>(pieces.begin(), pieces.size()));
}

void write_file_atomically(const fs::path& path, std::span<const std::span<const std::byte>> pieces) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    // An error here is ignored because mkostemp then fails in the missing folder and reports it.
    fs::create_directories(dir, ec);
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot create a temporary file for", path);
    const fs::path tmp = name.data();
    // Takes err by value, so close and unlink cannot change the code that is reported.
    auto abandon = [&](int err, const char* what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err, what, path);
    };
    // Many small pieces (a recording's blocks) go out a batch per call.
    std::vector<iovec> batch;
    std::size_t next = 0, offset = 0;  // the first byte not yet written
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_BATCH; ++i) {
            const std::size_t skip = i == next ? offset : 0;
            if (pieces[i].size() > skip)
                batch.push_back({const_cast<std::byte*>(pieces[i].data()) + skip, pieces[i].size() - skip});
        }
        // The batch limit counts only non-empty pieces, so an empty batch means that nothing is
        // left but empty ones.
        if (batch.empty()) break;
        const ssize_t written = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (written < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot write");
        }
        std::size_t left = static_cast<std::size_t>(written);
        // Pieces of 5, 0 and 7 bytes with 8 written: the 5 and the 0 are used up, leaving next at
        // 2 and offset at 3.
        while (next < pieces.size() && left >= pieces[next].size() - offset) {
            left -= pieces[next].size() - offset;
            ++next;
            offset = 0;
        }
        offset += left;
    }
    // mkstemp creates 0600; give the file the usual permissions.
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0) abandon(errno, "cannot flush");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot close", path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot replace", path);
    }
    // Make the rename itself durable.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported, as the new content is already in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace tellwise
