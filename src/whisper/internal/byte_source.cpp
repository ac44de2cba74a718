#include "whisper/internal/byte_source.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// The whole file mapped read-only: a model's weights are converted
// straight from the file cache instead of being copied into a buffer first.
struct ByteSource::Mapping {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    ~Mapping() {
#if defined(__unix__)
        if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
#endif
    }
};

// The file opened once more for positional reads: copying a range out of
// the file cache costs a tenth of touching it through the mapping for the
// first time (every 4 KB page a fault, which a virtual machine makes dear),
// and needs no lock between the loading threads.
struct ByteSource::Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
#if defined(__unix__)
        if (fd >= 0) ::close(fd);
#endif
    }
};

namespace {

#if defined(__unix__)
// Null where the file cannot be mapped (it is empty); the source then
// reads without the mapping.
const std::uint8_t* map_file(int fd, std::uint64_t size) {
    if (size == 0 || size > SIZE_MAX) return nullptr;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, static_cast<std::size_t>(size), MADV_WILLNEED);
    return static_cast<const std::uint8_t*>(p);
}
#endif

}  // namespace

ByteSource ByteSource::open_file(const std::filesystem::path& path) {
    ByteSource s;
    s.name_ = path.filename().string();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw WhisperError(fmt::format("{}: is a folder, not a file", path.string()));
    auto f = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*f) throw WhisperError(fmt::format("{}: cannot be opened", path.string()));
    f->seekg(0, std::ios::end);
    const auto end = f->tellg();
    if (end < 0) throw WhisperError(fmt::format("{}: cannot be read", path.string()));
    s.size_ = static_cast<std::uint64_t>(end);
    s.file_ = std::move(f);
    s.file_lock_ = std::make_shared<std::mutex>();
#if defined(__unix__)
    // A regular file of the size seen: special files (no positional reads,
    // no mapping) go through the stream.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        auto descriptor = std::make_shared<const Descriptor>(fd);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == s.size_) {
            s.fd_ = std::move(descriptor);
            if (const auto* p = map_file(fd, s.size_))
                s.mapping_ = std::make_shared<const Mapping>(p, static_cast<std::size_t>(s.size_));
        }
    }
#endif
    return s;
}

ByteSource ByteSource::from_memory(std::span<const std::uint8_t> bytes, std::string name) {
    ByteSource s;
    s.name_ = std::move(name);
    s.size_ = bytes.size();
    s.memory_ = bytes;
    return s;
}

void ByteSource::check_range(std::uint64_t offset, std::size_t count) const {
    if (offset > size_ || count > size_ - offset)
        throw WhisperError(fmt::format("{}: truncated (needs {} bytes at offset {}, the file has {})", name_,
                                       count, offset, size_));
}

const std::uint8_t* ByteSource::view(std::uint64_t offset, std::size_t count) const {
    check_range(offset, count);
    if (mapping_) return mapping_->data + offset;
    if (!file_) return memory_.data() + offset;
    return nullptr;
}

void ByteSource::release(std::uint64_t offset, std::size_t count) const {
#if defined(__unix__)
    if (!mapping_ || offset > size_ || count > size_ - offset) return;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = (offset + page - 1) / page * page, last = (offset + count) / page * page;
    if (last > first)
        ::madvise(const_cast<std::uint8_t*>(mapping_->data) + first, static_cast<std::size_t>(last - first), MADV_DONTNEED);
#else
    (void)offset;
    (void)count;
#endif
}

void ByteSource::read(std::uint64_t offset, void* out, std::size_t count) const {
    check_range(offset, count);
    if (count == 0) return;
#if defined(__unix__)
    if (fd_) {
        auto* to = static_cast<std::uint8_t*>(out);
        while (count > 0) {
            const ssize_t n = ::pread(fd_->fd, to, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WhisperError(fmt::format("{}: read error at offset {}", name_, offset));
            to += n, offset += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
        }
        return;
    }
#endif
    if (mapping_ || !file_) {
        std::memcpy(out, view(offset, count), count);
        return;
    }
    const std::lock_guard lock(*file_lock_);
    file_->clear();
    file_->seekg(static_cast<std::streamoff>(offset));
    file_->read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    if (!*file_ || static_cast<std::size_t>(file_->gcount()) != count)
        throw WhisperError(fmt::format("{}: read error at offset {}", name_, offset));
}

std::vector<std::uint8_t> ByteSource::read_all() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size_));
    read(0, out.data(), out.size());
    return out;
}

}  // namespace tellwise::whisper
