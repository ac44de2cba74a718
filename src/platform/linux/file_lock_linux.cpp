/*
 * Holds an exclusive flock on a file, so that one holder at a time has a given path. try_lock()
 * opens and checks the file, locks it without waiting and keeps the descriptor in handle_;
 * unlock() or the destructor lets it go. Failures leave their text in error_, while HELD_ELSEWHERE
 * leaves it empty.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tellwise::platform {
namespace {

std::string errno_text(int err, const std::filesystem::path& path) {
    // Same shape as the error texts users see from other tools.
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}

}  // namespace

ExclusiveFileLock::~ExclusiveFileLock() { unlock(); }

ExclusiveFileLock::Result ExclusiveFileLock::try_lock(const std::filesystem::path& path) {
    // A lock already held is given up first, so after a failed attempt the object holds nothing.
    unlock();
    error_.clear();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            error_ = errno_text(ec.value(), path.parent_path());
            return Result::FAILED;
        }
    }
    // O_NOFOLLOW: a symbolic link planted at our path must not redirect the
    // open (and the truncation) to some other file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = errno_text(errno, path);
        return Result::FAILED;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error_ = "lock file is not a regular file owned by this user: '" + path.string() + "'";
        ::close(fd);
        return Result::FAILED;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Result::HELD_ELSEWHERE;
        error_ = errno_text(err, path);
        return Result::FAILED;
    }
    handle_ = fd;
    return Result::ACQUIRED;
}

bool ExclusiveFileLock::unlock() {
    if (handle_ == INVALID) return true;
    const int fd = static_cast<int>(handle_);
    // Cleared before the release, so a second unlock() or the destructor returns at once and can't
    // close a descriptor number reused since.
    handle_ = INVALID;
    bool ok = ::flock(fd, LOCK_UN) == 0;
    if (!ok) error_ = std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace tellwise::platform
