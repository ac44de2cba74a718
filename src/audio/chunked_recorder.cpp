#include "audio/chunked_recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/audio_writer_thread.h"
#include "audio/session_files.h"
#include "audio/time_text.h"
#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/npy.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.chunked_recorder"); }

ChunkedRecorder::JournalSync with_defaults(ChunkedRecorder::JournalSync sync) {
    if (!sync.clock)
        sync.clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!sync.sync) sync.sync = platform::flush_stream_to_disk;
    return sync;
}

}  // namespace

// Everything the writer thread owns. Only the writer thread touches it (the
// other threads reach it through tasks), so it needs no lock.
struct ChunkedRecorder::DiskState {
    DiskState(std::size_t samples_per_chunk, int seconds_per_chunk, JournalSync sync)
        : chunk_samples_target(samples_per_chunk), chunk_seconds(seconds_per_chunk), durability(std::move(sync)) {}
    ~DiskState() { close_journal(); }

    const std::size_t chunk_samples_target;
    const int chunk_seconds;
    const JournalSync durability;

    bool open = false;
    fs::path folder;
    std::string session_id;
    double started_at = 0.0;
    std::vector<AudioBlock> chunk;  // the chunk in progress
    // Reused for every chunk: the writer makes no large allocations while
    // recording (freeing one takes the process's memory-map lock, which the
    // audio thread's own allocations then wait for).
    std::vector<std::span<const float>> parts;
    // Sum of the block sizes in chunk, so the two are reset together.
    std::size_t chunk_filled = 0;
    // Number of the next chunk file and of its journal; within a session it moves on only after a
    // successful save.
    int chunk_index = 0;
    std::uint64_t total_samples = 0;

    std::FILE* journal = nullptr;
    fs::path journal_path;
    bool journal_unflushed = false;    // appended since the last hand-over to the system
    bool journal_unsynced = false;     // appended since the last flush to the disk began
    double journal_synced_at = 0.0;    // when that flush began (or the journal opened)
    bool journal_failed = false;       // reported once per journal
    bool journal_sync_failed = false;  // reported once per journal, until a flush works again

    // Resets the per-session state, since one DiskState serves one session after another. open is
    // set before the disk is touched: if the folder or the metadata cannot be written, the error
    // is logged and blocks are still collected in memory.
    void start(const fs::path& session_folder, std::string id, double now) {
        close_journal();
        open = true;
        folder = session_folder;
        session_id = std::move(id);
        started_at = now;
        chunk.clear();
        chunk_filled = 0;
        chunk_index = 0;
        total_samples = 0;
        journal_failed = false;
        try {
            fs::create_directories(folder);
            write_metadata("recording", std::nullopt);
            log().debug("Session started: " + session_id);
        } catch (const std::exception& e) {
            log().error(fmt::format("Session start failed: {}", e.what()));
        }
    }

    void add(const AudioBlock& block) {
        if (!open) return;
        chunk.push_back(block);
        chunk_filled += block.size();
        total_samples += block.size();
        append_journal(block);
        // Blocks are not split, so a chunk can run over: with a target of 960000 samples and
        // blocks of 1024, the 938th block closes it at 960512.
        if (chunk_filled >= chunk_samples_target) write_chunk();
    }

    // Writes the chunk in progress; its path, or absent when there was
    // nothing to write or the write failed (the blocks then stay and the
    // next attempt writes a larger chunk).
    std::optional<fs::path> write_chunk() {
        if (chunk.empty()) return std::nullopt;
        // A failed attempt leaves chunk_index alone, so the retry aims at the same file name.
        const fs::path path = folder / chunk_file_name(chunk_index);
        try {
            parts.clear();
            // The spans point into the blocks, so chunk must stay untouched until write_npy()
            // returns.
            for (const auto& block : chunk) parts.push_back(block.samples());
            write_npy(path, parts);
            log().debug(fmt::format("Saved chunk {}: {:.1f}s (session total: {:.1f}s)", chunk_index,
                                    static_cast<double>(chunk_filled) / SAMPLE_RATE,
                                    static_cast<double>(total_samples) / SAMPLE_RATE));
            // Comes after the chunk file, because the metadata lists the files found in the
            // folder.
            write_metadata("recording", std::nullopt);
        } catch (const std::exception& e) {
            log().error(fmt::format("Save failed: {}", e.what()));
            return std::nullopt;
        }
        // Memory and journal are given up only once the chunk file and the metadata are written.
        chunk.clear();
        chunk_filled = 0;
        // Must precede the increment: the journal's name is built from chunk_index.
        remove_journal();
        ++chunk_index;
        return path;
    }

    void finish(double finished_at) {
        if (!open) return;
        // Closed first, so later blocks and a second finish() are ignored even when the metadata
        // write below throws.
        open = false;
        // A written chunk is on the disk already; a failed write leaves the
        // journal as the only copy of its audio, so its tail is flushed.
        write_chunk();
        // After a successful save the journal is already gone; after a failed one this closes it
        // and leaves the file in the folder.
        close_journal();
        const double duration = static_cast<double>(total_samples) / SAMPLE_RATE;
        write_metadata("complete", finished_at);  // throws to the waiting caller
        log().info(fmt::format("Session complete: {:.1f}s in {} chunks", duration, chunk_index));
    }

    void force_save() {
        if (chunk.empty()) return;
        if (!write_chunk()) {
            sync_journal_tail();  // the journal is the only copy left
            return;
        }
        try {
            write_metadata("interrupted", std::nullopt);
            log().info("Emergency save complete");
        } catch (const std::exception& e) {
            log().error(fmt::format("Save failed: {}", e.what()));
        }
    }

    std::optional<std::vector<float>> all_audio(const fs::path& session_folder) const {
        // false leaves the journal out, because its samples are appended from memory below and
        // would otherwise appear twice.
        auto out = read_session_audio(session_folder, false);
        // The chunk in progress, which is also what its journal holds.
        if (folder == session_folder && !chunk.empty()) {
            if (!out) out.emplace();
            for (const auto& block : chunk) out->insert(out->end(), block.begin(), block.end());
        }
        return out;
    }

    void write_metadata(const char* status, std::optional<double> finished_at) const {
        // Taken from the folder, not from chunk_index, so the list names the files that exist at
        // this moment.
        const auto chunks = list_chunk_files(folder);
        nlohmann::ordered_json meta;
        meta["version"] = "2.0";
        meta["session_id"] = session_id;
        meta["status"] = status;
        meta["started_at"] = started_at;
        meta["started_formatted"] = format_local_time(started_at);
        meta["total_samples"] = total_samples;
        meta["total_duration_seconds"] = static_cast<double>(total_samples) / SAMPLE_RATE;
        meta["total_duration_formatted"] = format_duration(static_cast<double>(total_samples) / SAMPLE_RATE);
        meta["chunk_count"] = chunks.size();
        meta["chunk_duration_setting"] = chunk_seconds;
        meta["sample_rate"] = SAMPLE_RATE;
        meta["chunks"] = nlohmann::ordered_json::array();
        for (const auto& c : chunks) meta["chunks"].push_back(c.filename().string());
        if (finished_at) {
            meta["finished_at"] = *finished_at;
            meta["finished_formatted"] = format_local_time(*finished_at);
        }
        write_file_atomically(folder / SESSION_METADATA_FILE, meta.dump(2));
    }

    // The journal is best effort: a failure costs crash safety, not the
    // recording, so it is reported once and recording goes on.
    void append_journal(const AudioBlock& block) {
        if (!journal && !journal_failed) {
            const fs::path path = folder / journal_file_name(chunk_index);
            journal = std::fopen(path.string().c_str(), "ab");
            if (!journal) {
                journal_failed = true;
                log().warning(fmt::format("Cannot open the recording journal {}: {}", path.string(),
                                          std::strerror(errno)));
            } else {
                journal_path = path;
                journal_synced_at = durability.clock();
                journal_sync_failed = false;
            }
        }
        if (!journal) return;
        if (std::fwrite(block.data(), sizeof(float), block.size(), journal) != block.size()) {
            log().warning(fmt::format("Cannot append to the recording journal in {}: {}", folder.string(),
                                      std::strerror(errno)));
            std::fclose(journal);
            journal = nullptr;
            journal_failed = true;
            return;
        }
        journal_unflushed = true;
        journal_unsynced = true;
    }

    // After every batch of blocks (and once a second while idle): hand the
    // journal to the operating system, so a killed process loses nothing
    // that reached the writer; and when the last flush to the disk began
    // JOURNAL_SYNC_SECONDS ago or more, flush it to the disk, so a power cut
    // loses little more. The disk flush may block for a while: it runs here,
    // on the writer, where the audio thread never waits for it.
    void flush_journal() {
        if (journal && journal_unflushed) std::fflush(journal);
        journal_unflushed = false;
        if (journal && journal_unsynced && durability.clock() - journal_synced_at >= JOURNAL_SYNC_SECONDS)
            sync_journal();
    }

    void sync_journal_tail() {
        if (journal && journal_unsynced) sync_journal();
    }

    // A failed flush costs durability, not audio: the blocks stay in the
    // journal and in memory for the chunk file, and the next interval tries
    // again.
    void sync_journal() {
        // Taken before the flush: everything appended before this moment is
        // covered, and the next flush waits for the interval from here.
        journal_synced_at = durability.clock();
        std::fflush(journal);
        journal_unflushed = false;
        std::string error;
        if (durability.sync(journal, error)) {
            journal_unsynced = false;
            if (journal_sync_failed)
                log().info(fmt::format("The recording journal {} reaches the disk again", journal_path.string()));
            journal_sync_failed = false;
            return;
        }
        if (!journal_sync_failed)
            log().warning(fmt::format("Cannot flush the recording journal {} to the disk: {}; recording goes on, "
                                      "but a power cut may lose more than {:.0f} s",
                                      journal_path.string(), error, JOURNAL_SYNC_SECONDS));
        journal_sync_failed = true;
    }

    // Flushes the journal's tail to the disk first: after this it may be the
    // only copy of its audio (a session left open, a chunk that failed).
    void close_journal() {
        if (journal) {
            sync_journal_tail();
            std::fclose(journal);
        }
        journal = nullptr;
        journal_unflushed = false;
        journal_unsynced = false;
    }

    // Once its chunk file is written (and on the disk): the journal repeats
    // it, so it goes without a flush.
    void remove_journal() {
        if (journal) std::fclose(journal);
        journal = nullptr;
        journal_unflushed = false;
        journal_unsynced = false;
        journal_failed = false;
        std::error_code ec;
        fs::remove(folder / journal_file_name(chunk_index), ec);
    }
};

ChunkedRecorder::ChunkedRecorder(fs::path sessions_dir, int chunk_duration_seconds, JournalSync journal_sync)
    : sessions_dir_(std::move(sessions_dir)),
      chunk_duration_seconds_(chunk_duration_seconds),
      chunk_samples_(static_cast<std::size_t>(chunk_duration_seconds) * SAMPLE_RATE),
      disk_(std::make_unique<DiskState>(chunk_samples_, chunk_duration_seconds,
                                        with_defaults(std::move(journal_sync)))) {
    std::error_code ec;
    fs::create_directories(sessions_dir_, ec);
    // Reaching the logging system before the writer exists makes sure it
    // outlives a process-wide recorder, whose writer may still log at exit.
    log_system();
    if (ec) log().warning(fmt::format("Cannot create {}: {}", sessions_dir_.string(), ec.message()));
    else log().debug(fmt::format("Recording sessions into {}", sessions_dir_.string()));
    writer_ = std::make_unique<AudioWriterThread>(
        "chunked_recorder", WRITER_QUEUE_BLOCKS, [this](const AudioBlock& block) { disk_->add(block); },
        [this] { disk_->flush_journal(); });
}

ChunkedRecorder::~ChunkedRecorder() {
    // The journal's tail goes to the disk on the writer, after every block
    // handed in, like every other flush.
    writer_->submit([this] { disk_->close_journal(); });
    writer_.reset();
}

fs::path ChunkedRecorder::start_session() {
    // Held to the end, so no block from another thread can get between the finish task and the
    // start task.
    std::lock_guard lock(mutex_);
    if (recording_) {
        // Never leave a session open behind a new one: finish it in order.
        recording_ = false;
        const double now = unix_time_now();
        // The returned future is dropped and an exception stored in it would go unseen, so the
        // task catches and logs it itself.
        writer_->submit([this, now] {
            try {
                disk_->finish(now);
            } catch (const std::exception& e) {
                log().error(fmt::format("Save failed: {}", e.what()));
            }
        });
    }
    const double now = unix_time_now();
    const std::string second = format_session_id(now);
    // The writer creates the folders later, so a name just given out may not be on disk yet; the
    // set remembers it. Names are kept for the current second only.
    if (second != issued_second_) {
        issued_second_ = second;
        issued_names_.clear();
    }
    // A second session within the same second gets its own folder.
    std::string name = second;
    // Tries X, then X_2, then X_3; n is the suffix of the next candidate. If exists() fails it
    // returns false, and the name counts as free.
    for (int n = 2;; ++n) {
        std::error_code ec;
        if (!issued_names_.count(name) && !fs::exists(sessions_dir_ / name, ec)) break;
        name = second + "_" + std::to_string(n);
    }
    issued_names_.insert(name);
    const fs::path folder = sessions_dir_ / name;
    folder_ = folder;
    recording_ = true;
    total_samples_ = 0;
    chunk_fill_ = 0;
    chunk_index_ = 0;
    // Queued before the lock is released, so it runs ahead of the session's first block.
    writer_->submit([this, folder, name, now] { disk_->start(folder, name, now); });
    return folder;
}

ChunkedRecorder::AddResult ChunkedRecorder::add_audio(const AudioBlock& block) {
    std::lock_guard lock(mutex_);
    if (!recording_ || block.empty()) return {};
    // A refused block stays out of the totals, so the reported duration covers only samples that
    // reached the queue.
    if (!writer_->post_block(block)) return {};  // counted; the writer reports it
    total_samples_ += block.size();
    chunk_fill_ += block.size();
    if (chunk_fill_ < chunk_samples_) return {};
    // Worked out from the caller's counters, so the file may not exist yet. With 960000 samples
    // per chunk and blocks of 512, the 1875th block returns the path of chunk 0, and the next
    // block starts chunk 1.
    AddResult result{false, *folder_ / chunk_file_name(chunk_index_)};
    ++chunk_index_;
    chunk_fill_ = 0;
    return result;
}

ChunkedRecorder::FinishResult ChunkedRecorder::finish_session() {
    std::future<void> done;
    FinishResult result;
    {
        std::lock_guard lock(mutex_);
        if (!recording_) return {};
        recording_ = false;
        result.folder = folder_;
        result.duration_seconds = static_cast<double>(total_samples_) / SAMPLE_RATE;
        const double now = unix_time_now();
        done = writer_->submit([this, now] { disk_->finish(now); });
    }
    // Waits outside the lock so that the disk does not hold up add_audio(), and rethrows what
    // finish() threw. recording_ is already false by then, so a second call returns an empty
    // result.
    done.get();
    return result;
}

// Leaves recording_ as it is, so a running session can take more audio afterwards.
void ChunkedRecorder::force_save() {
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        done = writer_->submit([this] { disk_->force_save(); });
    }
    done.get();
}

std::optional<std::vector<float>> ChunkedRecorder::get_all_audio() {
    std::optional<fs::path> folder = session_folder();
    if (!folder) return std::nullopt;
    std::optional<std::vector<float>> out;
    // The captured references stay valid because this call returns only after the task has run.
    writer_->run_and_wait([&] { out = disk_->all_audio(*folder); });
    return out;
}

void ChunkedRecorder::flush() {
    writer_->run_and_wait([this] { disk_->flush_journal(); });
}

bool ChunkedRecorder::is_recording() const {
    std::lock_guard lock(mutex_);
    return recording_;
}

std::optional<fs::path> ChunkedRecorder::session_folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

std::uint64_t ChunkedRecorder::dropped_blocks() const { return writer_->dropped_blocks(); }

std::vector<nlohmann::ordered_json> ChunkedRecorder::list_sessions(const fs::path& sessions_dir) {
    std::vector<fs::path> folders;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list; an error on the way ends the scan with the
    // folders found so far.
    for (auto it = fs::directory_iterator(sessions_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) folders.push_back(it->path());
    // The names begin with the start time, so descending text order puts the newest first, and X_2
    // ahead of X.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
    std::vector<nlohmann::ordered_json> out;
    for (const auto& folder : folders) {
        const fs::path file = folder / SESSION_METADATA_FILE;
        if (!fs::is_regular_file(file, ec)) continue;
        try {
            std::ifstream in(file, std::ios::binary);
            auto meta = nlohmann::ordered_json::parse(in);
            if (!meta.is_object()) continue;
            meta["path"] = folder.string();
            if (auto journal = find_live_journal(folder)) {
                meta["journal"] = journal->filename().string();
                meta["journal_samples"] = journal_sample_count(*journal);
            }
            out.push_back(std::move(meta));
        } catch (const std::exception&) {
            // unreadable or not JSON: not a session we can describe
        }
    }
    return out;
}

std::optional<std::vector<float>> ChunkedRecorder::load_session_audio(const fs::path& folder) {
    // true adds the journal, since no chunk in memory stands in for it here.
    return read_session_audio(folder, true);
}

std::vector<nlohmann::ordered_json> ChunkedRecorder::recover_incomplete_sessions(const fs::path& sessions_dir) {
    std::vector<nlohmann::ordered_json> out;
    for (auto& session : list_sessions(sessions_dir)) {
        const auto status = session.find("status");
        // A missing or non-string status counts as incomplete, and so does a session that is still
        // being recorded.
        if (status != session.end() && status->is_string() && status->get<std::string>() == "complete") continue;
        out.push_back(std::move(session));
    }
    return out;
}

ChunkedRecorder& get_recorder() {
    // Built once even when several threads ask at the same time, and destroyed at process exit.
    static ChunkedRecorder recorder(get_sessions_dir(), ChunkedRecorder::DEFAULT_CHUNK_DURATION_SECONDS);
    return recorder;
}

}  // namespace tellwise
