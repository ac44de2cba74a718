/*
 * Pushes written data through to the disk, for a file named by path or an open stdio stream;
 * failure returns false with the system's error text.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tellwise::platform {

bool flush_file_to_disk(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // Taken before close(), which may overwrite errno.
    if (!ok) error = std::strerror(errno);
    ::close(fd);
    return ok;
}

bool flush_stream_to_disk(std::FILE* stream, std::string& error) {
    // fdatasync sees only what the kernel holds, so stdio's buffer must be emptied first.
    if (std::fflush(stream) != 0) {
        error = std::strerror(errno);
        return false;
    }
    int rc;
    // An interrupting signal (EINTR) means try again, not failure.
    do rc = ::fdatasync(::fileno(stream));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tellwise::platform
