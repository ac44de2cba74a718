#pragma once
// The files of one recorder session folder:
//
//   metadata.json          the session's description
//   chunk_0000.npy, ...    finished one-minute chunks (NPY, float32, 16 kHz)
//   chunk_0002.journal     the chunk in progress: raw little-endian float32
//                          samples, appended while recording, removed once
//                          chunk_0002.npy is written
//
// After a crash the journal holds the audio that had not yet reached a chunk
// file. A journal whose chunk file exists (a crash between writing the chunk
// and removing the journal) repeats that chunk and is ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tellwise {

inline constexpr const char* SESSION_METADATA_FILE = "metadata.json";

// "chunk_0007.npy"
std::string chunk_file_name(int index);
// "chunk_0007.journal"
std::string journal_file_name(int index);

// The chunk files (chunk_*.npy) of a folder, in name order.
std::vector<std::filesystem::path> list_chunk_files(const std::filesystem::path& folder);
// The journal of the chunk in progress, when one exists and its chunk file
// does not.
std::optional<std::filesystem::path> find_live_journal(const std::filesystem::path& folder);
// Every journal file of the folder (live or left over).
std::vector<std::filesystem::path> list_journal_files(const std::filesystem::path& folder);

// The samples of a journal; a torn last sample (a crash in the middle of an
// append) is left out. Throws std::runtime_error naming the file when it
// cannot be read.
std::vector<float> read_journal(const std::filesystem::path& path);
// Samples in a journal, from its size.
std::size_t journal_sample_count(const std::filesystem::path& path);

// The chunk files joined in name order, followed by the live journal when
// `include_journal`; absent when there is no audio file at all.
std::optional<std::vector<float>> read_session_audio(const std::filesystem::path& folder, bool include_journal);

}  // namespace tellwise
