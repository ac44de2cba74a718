#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tellwise {
namespace {

[[noreturn]] void fail(int err, const std::string& what, const fs::path& path) {
    throw std::system_error(err, std::generic_category(),
                            "[Errno " + std::to_string(err) + "] " + what + " " + std::strerror(err) + ": '" +
                                path.string() + "'");
}

}  // namespace

void write_file_atomically(const fs::path& path, std::initializer_list<std::span<const std::byte>> pieces) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot create a temporary file for", path);
    const fs::path tmp = name.data();
    auto abandon = [&](int err, const char* what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err, what, path);
    };
    for (const auto& piece : pieces) {
        const char* p = reinterpret_cast<const char*>(piece.data());
        std::size_t left = piece.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                abandon(errno, "cannot write");
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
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
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace tellwise
