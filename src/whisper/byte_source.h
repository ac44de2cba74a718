#pragma once
// Random access to the bytes of one input file, either on disk or already in
// memory (tests and the fuzz target hand files over without a folder).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tellwise::whisper {

class ByteSource {
public:
    // Opens a file for reading. Throws WhisperError naming it when it cannot.
    static ByteSource open_file(const std::filesystem::path& path);
    // Bytes held by the caller; they must outlive the source. `name` is used
    // in error messages.
    static ByteSource from_memory(std::span<const std::uint8_t> bytes, std::string name);

    const std::string& name() const { return name_; }
    std::uint64_t size() const { return size_; }

    // Copies `count` bytes at `offset`; throws WhisperError if the range lies
    // outside the file or the read fails.
    void read(std::uint64_t offset, void* out, std::size_t count) const;
    std::vector<std::uint8_t> read_all() const;

private:
    std::string name_;
    std::uint64_t size_ = 0;
    std::shared_ptr<std::ifstream> file_;
    std::span<const std::uint8_t> memory_;
};

}  // namespace tellwise::whisper
