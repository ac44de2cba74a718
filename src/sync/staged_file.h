#pragma once
// A file written under a temporary name beside its target and renamed over
// it only when complete, so a reader of the target sees the old file or the
// whole new one, never a part. Dropped without commit(), the temporary file
// goes and the target stays as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tellwise {

class StagedFile {
public:
    // Suffix of temporary files, so leftovers of a crash can be recognised.
    static constexpr const char* PART_SUFFIX = ".part";

    // Throws std::runtime_error naming the file when it cannot be created.
    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Throws std::runtime_error when the write fails (disk full, ...).
    void write(const char* data, std::size_t size);
    // Closes the file and renames it over the target; throws on failure.
    void commit();
    std::uint64_t size() const { return size_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::ofstream out_;
    std::uint64_t size_ = 0;
    bool committed_ = false;
};

}  // namespace tellwise
