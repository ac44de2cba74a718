/*
 * Serves byte ranges of one input from either an open stream or a caller's buffer; a null file_
 * marks the buffer case. Both factories fix size_ up front, and read() checks every range against
 * it. Copies of a file source share one stream and its position, so their reads must not overlap
 * in time.
 */
#include "whisper/byte_source.h"

#include <cstring>

#include <fmt/format.h>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {

ByteSource ByteSource::open_file(const std::filesystem::path& path) {
    ByteSource s;
    s.name_ = path.filename().string();
    std::error_code ec;
    // Checked first because on some systems a folder opens as a stream without an error.
    if (std::filesystem::is_directory(path, ec))
        throw WhisperError(fmt::format("{}: is a folder, not a file", path.string()));
    auto f = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*f) throw WhisperError(fmt::format("{}: cannot be opened", path.string()));
    f->seekg(0, std::ios::end);
    const auto end = f->tellg();
    if (end < 0) throw WhisperError(fmt::format("{}: cannot be read", path.string()));
    s.size_ = static_cast<std::uint64_t>(end);
    s.file_ = std::move(f);
    return s;
}

ByteSource ByteSource::from_memory(std::span<const std::uint8_t> bytes, std::string name) {
    ByteSource s;
    s.name_ = std::move(name);
    s.size_ = bytes.size();
    s.memory_ = bytes;
    return s;
}

void ByteSource::read(std::uint64_t offset, void* out, std::size_t count) const {
    // Written as a subtraction so that offset + count cannot wrap around. With size 10 and offset
    // 8, a count of 5 exceeds the 2 bytes left.
    if (offset > size_ || count > size_ - offset)
        throw WhisperError(fmt::format("{}: truncated (needs {} bytes at offset {}, the file has {})", name_,
                                       count, offset, size_));
    if (count == 0) return;
    if (!file_) {
        std::memcpy(out, memory_.data() + offset, count);
        return;
    }
    // Error flags left by an earlier failed read would make this seek fail too.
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
