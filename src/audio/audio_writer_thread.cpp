/*
 * Moves blocks and tasks from posting threads to one writer thread through two rings. Each task
 * carries the number of blocks accepted before it, and drain() compares that with the blocks done
 * to restore the posting order across both rings. A semaphore wakes the writer, which also wakes
 * by itself every second.
 */
#include "audio/audio_writer_thread.h"

#include <chrono>
#include <exception>
#include <future>

#include <fmt/format.h>

#include "core/logging_config.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.audio.writer"); }

}  // namespace

AudioWriterThread::AudioWriterThread(std::string name, std::size_t block_capacity, BlockHandler on_block,
                                     BatchHandler after_batch)
    : name_(std::move(name)),
      on_block_(std::move(on_block)),
      after_batch_(std::move(after_batch)),
      blocks_(block_capacity),
      tasks_(TASK_CAPACITY) {
    // Started in the constructor body, once every member that run() uses has been built.
    thread_ = std::thread([this] { run(); });
}

AudioWriterThread::~AudioWriterThread() {
    // Set before the wake-up, so the writer sees it when it comes round.
    stopping_ = true;
    wake();
    thread_.join();
}

void AudioWriterThread::wake() {
    // At most one pending release: the writer drains everything per wake-up.
    if (!signalled_.exchange(true)) wake_.release();
}

bool AudioWriterThread::post_block(const AudioBlock& block) {
    {
        std::lock_guard lock(post_mutex_);
        AudioBlock copy = block;
        if (!blocks_.try_push(std::move(copy))) {
            dropped_.fetch_add(1);
            return false;
        }
        // Only accepted blocks count. If a dropped one did, a later task would wait for a block
        // that never comes.
        ++blocks_posted_;
    }
    wake();
    return true;
}

bool AudioWriterThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(post_mutex_);
        if (!tasks_.try_push(Task{blocks_posted_, std::move(task)})) return false;
    }
    wake();
    return true;
}

std::future<void> AudioWriterThread::submit(std::function<void()> task) {
    // The promise is shared because std::function needs a copyable callable, and each retry below
    // posts a fresh copy.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    std::function<void()> wrapped = [done, task = std::move(task)] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    };
    while (!post(wrapped)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
}

void AudioWriterThread::run_and_wait(std::function<void()> task) {
    // Waiting here on the writer itself would never end, since this same thread has to fulfil the
    // future.
    if (std::this_thread::get_id() == thread_.get_id()) {
        task();  // already in order on the writer
        return;
    }
    submit(std::move(task)).get();
}

void AudioWriterThread::wait_idle() {
    run_and_wait([] {});
}

bool AudioWriterThread::drain() {
    bool worked = false;
    for (;;) {
        // Example: with two blocks, a task stamped 2 and a third block queued, the inner loop does
        // two blocks, the task runs, then the third block follows.
        Task* task = tasks_.front();
        // Blocks up to the next task (or all of them when no task waits).
        while (!task || blocks_done_ < task->after_blocks) {
            AudioBlock* block = blocks_.front();
            if (!block) break;
            try {
                on_block_(*block);
            } catch (const std::exception& e) {
                log().error(fmt::format("Audio writer '{}': {}", name_, e.what()));
            }
            // Popped only after the handler, which works on the block inside the ring. A block
            // whose handler threw is counted too, so tasks behind it still come due.
            blocks_.pop();
            ++blocks_done_;
            worked = true;
            // Looks again after each block, as a task may have arrived meanwhile that must run
            // before later blocks.
            if (!task) task = tasks_.front();
        }
        if (!task || blocks_done_ < task->after_blocks) return worked;
        try {
            task->fn();
        } catch (const std::exception& e) {
            log().error(fmt::format("Audio writer '{}': {}", name_, e.what()));
        } catch (...) {
            log().error(fmt::format("Audio writer '{}': unknown error", name_));
        }
        tasks_.pop();
        worked = true;
    }
}

void AudioWriterThread::report_drops() {
    const std::uint64_t dropped = dropped_.load();
    // Logs only new drops: 12 in total with 10 already reported gives "2 blocks dropped (12 in
    // total)".
    if (dropped == dropped_reported_) return;
    log().warning(fmt::format("Audio writer '{}' could not keep up: {} blocks dropped ({} in total)", name_,
                              dropped - dropped_reported_, dropped));
    dropped_reported_ = dropped;
}

void AudioWriterThread::run() {
    for (;;) {
        const bool woken = wake_.try_acquire_for(std::chrono::seconds(1));
        // Cleared before draining, so a post that arrives during or after the drain releases the
        // semaphore again instead of going unnoticed until the timeout.
        if (woken) signalled_.exchange(false);  // pairs with wake(): later posts wake us again
        // Read before the drain, so work posted ahead of the stop request is done before the
        // thread may end.
        const bool stopping = stopping_.load();
        drain();
        report_drops();
        if (after_batch_) {
            try {
                after_batch_();
            } catch (const std::exception& e) {
                log().error(fmt::format("Audio writer '{}': {}", name_, e.what()));
            }
        }
        if (stopping && tasks_.empty() && blocks_.empty()) return;
    }
}

}  // namespace tellwise
