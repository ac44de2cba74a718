#pragma once
// The thread that does a component's disk work, fed from the audio callback
// without ever blocking it.
//
//   AudioWriterThread writer("recorder", 1 << 17,
//                            [&](const AudioBlock& b) { append_to_chunk(b); },   // writer thread
//                            [&] { flush_journal_if_due(); });                   // after each batch, >= 1/s
//   writer.post_block(block);                  // audio thread: never blocks
//   writer.post([&] { write_metadata(); });    // runs after every block posted before it
//   writer.run_and_wait([&] { ... });          // another thread: waits for the result
//
// Blocks and tasks run on the writer thread in the order they were posted.
// Posting never blocks beyond a short internal lock: when the block queue is
// full the block is dropped and counted (the writer logs the count), so the
// audio thread never waits for the disk. Size the queue so it cannot fill in
// practice. Any thread may post; the destructor runs everything already
// posted, then joins the thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "audio/audio_block.h"
#include "audio/spsc_ring.h"

namespace tellwise {

class AudioWriterThread {
public:
    using BlockHandler = std::function<void(const AudioBlock&)>;
    using BatchHandler = std::function<void()>;

    static constexpr std::size_t TASK_CAPACITY = 4096;

    // `name` appears in log lines. `after_batch` runs after every batch of
    // work and at least once a second while idle.
    AudioWriterThread(std::string name, std::size_t block_capacity, BlockHandler on_block,
                      BatchHandler after_batch = {});
    ~AudioWriterThread();
    AudioWriterThread(const AudioWriterThread&) = delete;
    AudioWriterThread& operator=(const AudioWriterThread&) = delete;

    // Never blocks on the writer. False (and counted) when the queue is full.
    bool post_block(const AudioBlock& block);
    // Never blocks on the writer. False when the task queue is full. A task
    // that throws is logged and does not stop the writer.
    bool post(std::function<void()> task);
    // Queues `task` (waiting for room in the rare case the task queue is
    // full); the future reports its end or its exception.
    std::future<void> submit(std::function<void()> task);
    // Runs `task` on the writer after everything posted before it and waits
    // for it; its exception reaches the caller. Not for the audio thread
    // when it must not wait.
    void run_and_wait(std::function<void()> task);
    // Returns once everything posted before the call has been done.
    void wait_idle();

    std::uint64_t dropped_blocks() const { return dropped_.load(); }
    std::size_t block_capacity() const { return blocks_.capacity(); }

private:
    struct Task {
        std::uint64_t after_blocks = 0;  // run once this many blocks are done
        std::function<void()> fn;
    };

    void wake();
    void run();
    bool drain();
    void report_drops();

    std::string name_;
    BlockHandler on_block_;
    BatchHandler after_batch_;

    std::mutex post_mutex_;  // one producer at a time; held only to enqueue
    SpscRing<AudioBlock> blocks_;
    SpscRing<Task> tasks_;
    std::uint64_t blocks_posted_ = 0;  // under post_mutex_
    std::uint64_t blocks_done_ = 0;    // writer thread only

    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t dropped_reported_ = 0;  // writer thread only

    std::binary_semaphore wake_{0};
    std::atomic<bool> signalled_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tellwise
