#pragma once
// Making a finished file durable before it is renamed into place, so a crash
// never leaves a complete-looking name over incomplete content.
#include <filesystem>
#include <string>

namespace tellwise::platform {

// Flushes the file's content to the disk. Returns false (with `error` set)
// when the file cannot be opened or flushed.
bool flush_file_to_disk(const std::filesystem::path& path, std::string& error);

}  // namespace tellwise::platform
