#pragma once
// Replacing a file so that readers, and a crash at any moment, see either the
// old content or the new one, never a mix or a truncated file.
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tellwise {

// Writes the pieces, in order, to a temporary file in the same folder,
// flushes it to disk and renames it over `path`. Creates missing parent
// folders. Throws std::system_error (naming the file) on failure, leaving
// the old file as it was.
void write_file_atomically(const std::filesystem::path& path,
                           std::initializer_list<std::span<const std::byte>> pieces);
// The same for any number of pieces (written in batches, without joining
// them in memory first).
void write_file_atomically(const std::filesystem::path& path, std::span<const std::span<const std::byte>> pieces);

inline void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    write_file_atomically(path, {std::as_bytes(std::span<const char>(text.data(), text.size()))});
}

}  // namespace tellwise
