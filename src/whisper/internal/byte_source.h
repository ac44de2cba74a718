#pragma once
// Random access to the bytes of one input file, either on disk or already in
// memory (tests and the fuzz target hand files over without a folder).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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
    // outside the file or the read fails. Safe from several threads at once.
    void read(std::uint64_t offset, void* out, std::size_t count) const;
    std::vector<std::uint8_t> read_all() const;

    // The bytes at `offset` in place, when the source is in memory or the
    // file could be mapped; null otherwise (then read() copies them).
    // Throws as read() does when the range lies outside.
    const std::uint8_t* view(std::uint64_t offset, std::size_t count) const;
    // Done with a viewed range: a mapped file's pages leave this process's
    // resident memory (they stay in the system's file cache).
    void release(std::uint64_t offset, std::size_t count) const;

private:
    std::string name_;
    std::uint64_t size_ = 0;
    void check_range(std::uint64_t offset, std::size_t count) const;

    struct Mapping;
    struct Descriptor;
    std::shared_ptr<const Descriptor> fd_;  // positional reads, where the system has them
    std::shared_ptr<std::ifstream> file_;
    std::shared_ptr<std::mutex> file_lock_;  // one stream, read by the loading threads in turn
    std::shared_ptr<const Mapping> mapping_;
    std::span<const std::uint8_t> memory_;
};

}  // namespace tellwise::whisper
