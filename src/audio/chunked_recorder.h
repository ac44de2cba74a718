#pragma once
// Streams a recording to disk while it runs, so a crash or a lost microphone
// cannot take it away: one-minute chunk files in a session folder below
// `sessions`, a metadata.json describing the session, and a journal of the
// chunk in progress (see session_files.h).
//
//   auto& recorder = tellwise::get_recorder();
//   auto folder = recorder.start_session();
//   recorder.add_audio(block);                 // audio thread, once per block
//   auto [path, seconds] = recorder.finish_session();
//
// The audio thread only hands blocks over: every file is written by the
// recorder's own writer thread, in order. add_audio never waits for the
// disk. finish_session, force_save and get_all_audio wait until the writer
// has dealt with every block handed in before them. All operations are
// thread-safe.
//
// The writer hands the journal to the system after every batch of blocks,
// so a killed process loses nothing that reached it; and once
// JOURNAL_SYNC_SECONDS have passed since its last flush to the disk began, it
// flushes the journal to the disk again (never more often), so a power cut
// loses about that much more. Chunk files and metadata.json reach the
// disk before they are renamed into place; where the journal stays the only
// copy of its audio (a chunk that could not be written at a finish or an
// emergency save, the recorder ending with a session open) its tail goes to
// the disk at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/audio_block.h"
#include "audio/audio_folders.h"

namespace tellwise {

class AudioWriterThread;

class ChunkedRecorder {
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int DEFAULT_CHUNK_DURATION_SECONDS = 60;
    // Blocks the hand-over to the writer can hold: more than an hour of
    // 512-sample blocks (112,500), so even a writer stalled for an hour
    // drops nothing.
    static constexpr std::size_t WRITER_QUEUE_BLOCKS = std::size_t{1} << 17;
    // The audio a power cut may take beyond what a killed process loses.
    static constexpr double JOURNAL_SYNC_SECONDS = 2.0;

    // How the writer thread makes the journal durable. Both run on the
    // writer thread only; empty members take the defaults.
    struct JournalSync {
        // Monotonic time in seconds (default: std::chrono::steady_clock).
        std::function<double()> clock;
        // Flushes the open journal to the disk; false with `error` set when
        // that failed (default: platform::flush_stream_to_disk).
        std::function<bool(std::FILE* journal, std::string& error)> sync;
    };

    struct AddResult {
        bool stop_requested = false;  // never: there is no duration limit
        // The chunk file this block completed (written by the writer thread
        // right after), or absent.
        std::optional<std::filesystem::path> chunk_path;
    };
    struct FinishResult {
        std::optional<std::filesystem::path> folder;  // absent when no session was open
        double duration_seconds = 0.0;
    };

    // Creates the sessions folder.
    explicit ChunkedRecorder(std::filesystem::path sessions_dir = get_sessions_dir(),
                             int chunk_duration_seconds = DEFAULT_CHUNK_DURATION_SECONDS,
                             JournalSync journal_sync = {});
    // Writes out what was handed in (an open session stays "recording", as
    // after a crash, and can be recovered).
    ~ChunkedRecorder();
    ChunkedRecorder(const ChunkedRecorder&) = delete;
    ChunkedRecorder& operator=(const ChunkedRecorder&) = delete;

    // Opens a new session folder named by the local start time
    // (YYYYMMDD_HHMMSS, with _2, _3, ... when that name is taken) and returns
    // it. A session still open is finished first.
    std::filesystem::path start_session();
    AddResult add_audio(const AudioBlock& block);
    // Writes the last partial chunk and marks the session "complete". Throws
    // when metadata.json cannot be written.
    FinishResult finish_session();
    // Emergency save: writes the chunk in progress and marks the session
    // "interrupted".
    void force_save();
    // The whole current (or last) session: its chunk files followed by the
    // chunk in progress; absent without a session or audio.
    std::optional<std::vector<float>> get_all_audio();
    // Waits until every block handed in so far is written or journaled.
    void flush();

    bool is_recording() const;
    std::optional<std::filesystem::path> session_folder() const;
    const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
    int chunk_duration_seconds() const { return chunk_duration_seconds_; }
    std::size_t chunk_samples() const { return chunk_samples_; }
    // Blocks lost because the writer could not keep up.
    std::uint64_t dropped_blocks() const;

    // Every session folder with a readable metadata.json, newest first: its
    // metadata plus "path"; a session with a live journal also gets
    // "journal" (file name) and "journal_samples".
    static std::vector<nlohmann::ordered_json> list_sessions(const std::filesystem::path& sessions_dir =
                                                                 get_sessions_dir());
    // The folder's chunk files in name order, then its journal; absent when
    // there is none.
    static std::optional<std::vector<float>> load_session_audio(const std::filesystem::path& folder);
    // list_sessions() without the "complete" ones.
    static std::vector<nlohmann::ordered_json> recover_incomplete_sessions(const std::filesystem::path& sessions_dir =
                                                                               get_sessions_dir());

private:
    struct DiskState;  // the writer thread's side

    std::filesystem::path sessions_dir_;
    int chunk_duration_seconds_;
    std::size_t chunk_samples_;

    // The caller's side: what has been handed over.
    mutable std::mutex mutex_;
    bool recording_ = false;
    std::optional<std::filesystem::path> folder_;
    std::uint64_t total_samples_ = 0;
    std::size_t chunk_fill_ = 0;
    int chunk_index_ = 0;
    std::string issued_second_;          // the start second of the names below
    std::set<std::string> issued_names_;  // folder names given out in that second

    std::unique_ptr<DiskState> disk_;
    std::unique_ptr<AudioWriterThread> writer_;  // declared last: stopped first
};

// The process's recorder (sessions folder of the data folder, 60-second
// chunks), created on first use.
ChunkedRecorder& get_recorder();

}  // namespace tellwise
