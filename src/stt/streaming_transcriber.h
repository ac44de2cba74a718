#pragma once
// Live transcription while a long dictation is still being recorded: every
// captured block is fed in, a worker thread transcribes the audio in chunks
// of about 12 s that overlap by 3 s and reports the running transcript; when
// the recording stops, a final pass transcribes the audio after the last
// chunk, reports progress from 0 to 100 and delivers the whole text with the
// recording's duration.
//
//   tellwise::StreamingTranscriber streamer(tellwise::get_whisper());  // loaded
//   streamer.set_callbacks(on_partial, on_final, on_progress);
//   streamer.start();
//   auto id = capture.add_callback([&](const tellwise::AudioBlock& b) { streamer.feed_audio(b); });
//   ...
//   capture.remove_callback(id);
//   streamer.stop();          // returns at once; on_final arrives later
//
// Words spoken in the overlap are transcribed in both neighbouring chunks;
// each chunk's text is merged onto the transcript without its repeated
// leading words (overlap_merge.h).
//
// Threads: feed_audio runs on the audio thread and never waits for slow work
// (it takes the buffer lock only to append a block handle). start and stop
// come from one controlling thread. on_partial_result and on_final_result run
// on the worker; on_progress on the worker (0 and 100) and on the final pass's
// progress ticker (values in between): receivers move the work to their own
// thread. No lock is held while a callback runs. on_final_result comes
// exactly once per start/stop pair. The worker is started by start() and
// joined by the next start(), by stop(true) or by the destructor; start()
// therefore waits for a previous final pass that is still running. Neither
// start() nor the destructor may be called from this object's callbacks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_block.h"
#include "stt/streaming_config.h"

namespace tellwise {

class WhisperSTT;

class StreamingTranscriber {
public:
    // Chunk commands queued at most; more blocks past the chunk mark queue
    // nothing until the worker catches up.
    static constexpr std::size_t MAX_PENDING_CHUNKS = 10;
    // What 3 s of speech can hold at most, for the overlap merge.
    static constexpr double MAX_WORDS_PER_SECOND = 5.0;
    // Audio after the last chunk shorter than this is not transcribed.
    static constexpr double MIN_FINAL_SECONDS = 0.5;

    using PartialCallback = std::function<void(const std::string& text, int chunk_number)>;
    using FinalCallback = std::function<void(const std::string& text, double duration_sec)>;
    using ProgressCallback = std::function<void(int percent)>;

    // `transcriber` must outlive this object; an unloaded one loads on first use.
    explicit StreamingTranscriber(WhisperSTT& transcriber, StreamingConfig config = {});
    ~StreamingTranscriber();  // stops and waits for the worker
    StreamingTranscriber(const StreamingTranscriber&) = delete;
    StreamingTranscriber& operator=(const StreamingTranscriber&) = delete;

    void set_callbacks(PartialCallback on_partial_result, FinalCallback on_final_result,
                       ProgressCallback on_progress);

    // Nothing when running already.
    void start();
    // Nothing when not running (also a second stop). With `wait`, waits up
    // to 30 s for the final result to have been delivered.
    void stop(bool wait = false);
    // Ignored unless running.
    void feed_audio(const AudioBlock& block);

    double get_buffer_duration() const;  // seconds fed since start
    std::string get_transcript() const;
    bool is_running() const { return running_.load(); }
    int chunks_transcribed() const { return chunks_transcribed_.load(); }
    // End of the audio the chunks have covered so far, in samples.
    std::size_t last_chunk_end() const { return last_chunk_end_.load(); }
    const StreamingConfig& config() const { return config_; }

    // The final pass's progress after `elapsed_sec` of an estimated
    // `estimate_sec`: rises fast at first, holds at 95 until the end.
    static int final_pass_progress(double elapsed_sec, double estimate_sec);

private:
    enum class CommandKind { CHUNK, STOP };
    struct Command {
        CommandKind kind;
        std::size_t total_samples;  // buffered when a CHUNK was queued
    };
    struct Callbacks {
        PartialCallback partial;
        FinalCallback final;
        ProgressCallback progress;
    };

    // The buffered audio from sample `from` on, as handles to its blocks.
    struct Slice {
        bool empty_buffer = true;
        std::size_t end = 0;             // the buffer's length when taken
        std::vector<AudioBlock> blocks;  // covering [from, end)
        std::size_t skip = 0;            // samples of blocks[0] before `from`
        std::vector<float> join() const;
    };

    void run_worker();
    void chunk_step();
    void final_pass();
    Slice slice_from(std::size_t from) const;
    Callbacks callbacks() const;
    void report_progress(int percent) const;
    std::size_t max_overlap_words() const;

    WhisperSTT& transcriber_;
    const StreamingConfig config_;

    mutable std::mutex buffer_mutex_;
    AudioBlockList buffer_;
    std::size_t total_samples_ = 0;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Command> commands_;  // at most MAX_PENDING_CHUNKS
    std::atomic<bool> running_{false};
    bool worker_finished_ = true;

    std::atomic<bool> stop_requested_{false};  // the stop event
    std::atomic<int> chunks_transcribed_{0};
    std::atomic<std::size_t> last_chunk_end_{0};  // written by the worker only
    // Whether the audio the next chunk overlaps gave text, so its repeated
    // words can be in the transcript. Worker only (and start()).
    bool overlap_has_text_ = false;

    mutable std::mutex transcript_mutex_;
    std::string transcript_;

    mutable std::mutex callbacks_mutex_;
    Callbacks callbacks_;

    std::thread worker_;
};

}  // namespace tellwise
