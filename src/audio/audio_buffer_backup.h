#pragma once
// The recovery backup: about every 30 seconds the whole speech buffer of the
// current recording is written to recovery/audio_buffer.npy (NPY, float32,
// 16 kHz) with recovery/audio_metadata.txt beside it, so a recording
// survives a lost microphone or a crash.
//
//   auto& backup = tellwise::get_audio_backup();
//   backup.save_buffer(speech_buffer);          // audio thread, every speech block
//   backup.save_buffer(speech_buffer, true);    // now, whatever the interval
//   if (auto saved = backup.get_recovery_audio()) use(saved->audio);
//   backup.clear_backup();
//
// save_buffer only hands the blocks new since its last hand-over to the
// backup's writer thread, which rewrites the files; it never waits for the
// disk, however long the recording. Saves and clears run in the order they
// were made; has_recovery_audio and get_recovery_audio first wait for them.
// If the writer falls behind, a save that a newer one would overwrite
// anyway is skipped. All operations are thread-safe.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_folders.h"

namespace tellwise {

class AudioWriterThread;

class AudioBufferBackup {
public:
    static constexpr double BACKUP_INTERVAL_SECONDS = 30.0;
    // Older backups are discarded when retrieved.
    static constexpr double MAX_AGE_SECONDS = 604800.0;  // 7 days
    static constexpr int SAMPLE_RATE = 16000;

    // Unix time in seconds; replaceable so tests and benchmarks can run a
    // recording faster than real time.
    using Clock = std::function<double()>;

    struct RecoveryAudio {
        std::vector<float> audio;
        double duration_seconds = 0.0;
    };

    // Creates the recovery folder.
    explicit AudioBufferBackup(std::filesystem::path recovery_dir = get_recovery_dir(), Clock clock = {});
    ~AudioBufferBackup();  // finishes the saves already handed over
    AudioBufferBackup(const AudioBufferBackup&) = delete;
    AudioBufferBackup& operator=(const AudioBufferBackup&) = delete;

    // Writes the whole buffer unless it is empty or, without `force`, the
    // last save is less than BACKUP_INTERVAL_SECONDS old (the last-save time
    // starts at 0 and carries over between recordings). After a failed
    // write the next call tries again.
    void save_buffer(const AudioBlockList& buffer, bool force = false);
    // Both files exist.
    bool has_recovery_audio();
    // The saved audio and its duration; absent without a backup, when it is
    // more than 7 days old (it is then deleted) or unreadable.
    std::optional<RecoveryAudio> get_recovery_audio();
    // Deletes both files if present.
    void clear_backup();
    // Lets go of the blocks of a finished recording that the backup keeps
    // for its next save; the files stay.
    void release_buffer();
    // Waits until every save and clear handed over so far is done.
    void flush();

    const std::filesystem::path& audio_path() const { return audio_path_; }
    const std::filesystem::path& metadata_path() const { return metadata_path_; }

private:
    struct DiskState;

    std::filesystem::path recovery_dir_;
    std::filesystem::path audio_path_;
    std::filesystem::path metadata_path_;
    Clock clock_;

    // What has been handed to the writer.
    std::mutex mutex_;
    double last_save_ = 0.0;
    std::size_t handed_count_ = 0;  // blocks of the current buffer already handed over
    AudioBlock handed_first_;       // its first and last block, held so their
    AudioBlock handed_last_;        // identity cannot be reused by a new block
    std::uint64_t saves_posted_ = 0;
    std::atomic<std::uint64_t> latest_save_{0};  // read by the writer to skip superseded saves
    std::atomic<bool> retry_{false};             // the last write failed

    std::unique_ptr<DiskState> disk_;
    std::unique_ptr<AudioWriterThread> writer_;  // declared last: stopped first
};

// The process's backup (recovery folder of the data folder), created on
// first use.
AudioBufferBackup& get_audio_backup();

}  // namespace tellwise
