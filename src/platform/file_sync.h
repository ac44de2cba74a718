#pragma once
// Making files durable: a finished file before it is renamed into place, so a
// crash never leaves a complete-looking name over incomplete content; and a
// file still being appended to, so a power cut loses only what came after.
#include <cstdio>
#include <filesystem>
#include <string>

namespace tellwise::platform {

// Flushes the file's content to the disk. Returns false (with `error` set)
// when the file cannot be opened or flushed.
bool flush_file_to_disk(const std::filesystem::path& path, std::string& error);

// Hands the stream's buffer to the system and flushes the file's content to
// the disk (its data, not necessarily its times). Blocks for as long as the
// disk takes: never call it on a thread with a deadline. Returns false (with
// `error` set) when either step fails.
bool flush_stream_to_disk(std::FILE* stream, std::string& error);

}  // namespace tellwise::platform
