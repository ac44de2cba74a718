#pragma once
// NPY array files as numpy writes and reads them: format version 1.0,
// little-endian float32 ('<f4'), one dimension.
#include <cstddef>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise {

class NpyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The complete header (magic, version, length, dictionary, padding) for a
// 1-D float32 array of `count` values; its size is a multiple of 64 bytes.
std::string npy_header(std::size_t count);

// Parses a whole NPY file held in memory. `name` is used in error messages.
// Throws NpyError naming the culprit (magic, version, header field, dtype,
// shape, truncated data).
std::vector<float> parse_npy(std::span<const std::byte> data, std::string_view name);

std::vector<float> read_npy(const std::filesystem::path& path);

// Writes through a temporary file in the same folder and renames it into
// place, so a reader (or a crash) never sees half a file. Throws
// std::system_error on I/O failure.
void write_npy(const std::filesystem::path& path, std::span<const float> samples);
// One array made of `parts` end to end (a recording's blocks), written
// without joining them in memory first.
void write_npy(const std::filesystem::path& path, std::span<const std::span<const float>> parts);

}  // namespace tellwise
