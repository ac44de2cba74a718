/*
 * Cuts a growing audio buffer into overlapping chunks on a worker thread and builds one transcript
 * from their texts. feed_audio appends blocks and queues a command once enough audio lies past
 * last_chunk_end_; run_worker answers each with chunk_step, which transcribes, merges and moves
 * that mark forward. stop replaces whatever is queued with a single STOP, and final_pass then
 * transcribes from the mark to the end. Buffer, queue, transcript and callbacks each have their
 * own mutex, and none of these is held during transcription or while a receiver runs.
 */
#include "stt/streaming_transcriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "audio/console_line.h"
#include "platform/thread_name.h"
#include "stt/overlap_merge.h"
#include "stt/unicode_text.h"
#include "stt/whisper_stt.h"

namespace tellwise {
namespace {

using Clock = std::chrono::steady_clock;

void say(std::string_view text) {
    print_console_line("[StreamingTranscriber]", text);
}

// Based on the steady clock, so a change of the system time cannot bend a duration.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A receiver that throws must not cost the transcript or the final result.
template <typename Fn, typename... Args>
void call_guarded(const Fn& fn, const char* name, Args&&... args) {
    // Receivers are optional, and calling an empty std::function would throw.
    if (!fn) return;
    try {
        fn(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        say(fmt::format("Callback error ({}): {}", name, e.what()));
    }
}

// Reports the final pass's estimated progress every 50 ms on its own thread,
// each value only when it is higher than the last; stopped and joined by its
// owner (the worker) whatever the transcription did.
class ProgressTicker {
public:
    ProgressTicker(double estimate_sec, std::function<void(int)> report)
        : thread_([this, estimate_sec, report = std::move(report)] { run(estimate_sec, report); }) {}
    ~ProgressTicker() {
        {
            // Set under the mutex, so the ticker cannot check done_, miss the notification and
            // then sleep on.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        stop_.notify_all();
        // After the join no report is running or can follow, so the owner's 100 comes last.
        thread_.join();
    }

private:
    void run(double estimate_sec, const std::function<void(int)>& report) {
        platform::set_current_thread_name("StreamProgress");
        const auto started = Clock::now();
        int last = 0;
        std::unique_lock lock(mutex_);
        // Returns false on each 50 ms timeout, which runs the body, and true as soon as done_ is
        // set, which ends the thread without waiting out the interval.
        while (!stop_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
            const int percent = StreamingTranscriber::final_pass_progress(seconds_since(started), estimate_sec);
            // Starting from last = 0 also suppresses a second 0, which the worker has already
            // reported.
            if (percent <= last) continue;
            last = percent;
            // Unlocked while the receiver runs, so the destructor can set done_ meanwhile.
            lock.unlock();
            report(percent);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

std::vector<float> StreamingTranscriber::Slice::join() const {
    std::vector<float> audio;
    if (blocks.empty()) return audio;
    std::size_t length = 0;
    for (const auto& b : blocks) length += b.size();
    // Cannot wrap: slice_from leaves skip smaller than the first block.
    audio.reserve(length - skip);
    audio.insert(audio.end(), blocks.front().begin() + skip, blocks.front().end());
    for (std::size_t i = 1; i < blocks.size(); ++i) audio.insert(audio.end(), blocks[i].begin(), blocks[i].end());
    return audio;
}

StreamingTranscriber::StreamingTranscriber(WhisperSTT& transcriber, StreamingConfig config)
    : transcriber_(transcriber), config_(config) {
    say(fmt::format("Natural flow mode: {:.1f}s chunks, {:.1f}s overlap, {:.1f}s minimum", config_.chunk_duration_sec,
                    config_.overlap_sec, config_.min_chunk_sec));
}

StreamingTranscriber::~StreamingTranscriber() {
    stop(false);
    // Waits without a time limit, because the worker uses this object's members. A final pass
    // still under way finishes and delivers its result first.
    if (worker_.joinable()) worker_.join();
}

void StreamingTranscriber::set_callbacks(PartialCallback on_partial_result, FinalCallback on_final_result,
                                         ProgressCallback on_progress) {
    std::lock_guard lock(callbacks_mutex_);
    callbacks_ = {std::move(on_partial_result), std::move(on_final_result), std::move(on_progress)};
}

// Returns copies, so a receiver runs without the mutex and set_callbacks may replace it during the
// call.
StreamingTranscriber::Callbacks StreamingTranscriber::callbacks() const {
    std::lock_guard lock(callbacks_mutex_);
    return callbacks_;
}

void StreamingTranscriber::report_progress(int percent) const {
    call_guarded(callbacks().progress, "progress", percent);
}

std::size_t StreamingTranscriber::max_overlap_words() const {
    // With the defaults 3.0 s * 5 words gives 15. A negative overlap counts as 0, since it could
    // not be converted to an unsigned number.
    return static_cast<std::size_t>(std::ceil(std::max(0.0f, config_.overlap_sec) * MAX_WORDS_PER_SECOND));
}

int StreamingTranscriber::final_pass_progress(double elapsed_sec, double estimate_sec) {
    // Avoids dividing by zero; the next test keeps a negative base out of pow, which would give
    // NaN.
    if (estimate_sec <= 0) return 95;
    if (elapsed_sec <= 0) return 0;
    // With an estimate of 10 s, 1 s gives 19, 5 s give 61, and 10 s would give 100 but are held at
    // 95.
    const double curve = std::pow(elapsed_sec / estimate_sec, 0.7) * 100.0;
    return static_cast<int>(std::min(95.0, std::floor(curve)));
}

void StreamingTranscriber::start() {
    if (running_) return;
    // A thread that has ended stays joinable until joined, and assigning a new one over it would
    // terminate the program.
    if (worker_.joinable()) {
        // A thread cannot join itself.
        if (worker_.get_id() == std::this_thread::get_id()) {
            say("Cannot start from the worker's own callback");
            return;
        }
        worker_.join();  // the previous recording's final pass
    }
    say("Starting...");
    {
        std::lock_guard lock(buffer_mutex_);
        buffer_.clear();
        total_samples_ = 0;
    }
    chunks_transcribed_ = 0;
    last_chunk_end_ = 0;
    // Needs no lock: the old worker has been joined and the new one does not exist yet.
    overlap_has_text_ = false;
    {
        std::lock_guard lock(transcript_mutex_);
        transcript_.clear();
    }
    stop_requested_ = false;
    {
        std::lock_guard lock(queue_mutex_);
        commands_.clear();
        worker_finished_ = false;
        // Set last among the state, because feed_audio accepts blocks from here on; an earlier
        // switch could let the resets above wipe new audio.
        running_ = true;
    }
    worker_ = std::thread([this] { run_worker(); });
}

void StreamingTranscriber::stop(bool wait) {
    if (!running_) return;
    say("Stopping...");
    std::size_t dropped = 0;
    {
        std::lock_guard lock(queue_mutex_);
        // Checked again under the lock, so that only one caller can queue a STOP.
        if (!running_) return;
        running_ = false;
        // Makes a chunk command already taken from the queue return early; a transcription under
        // way runs to its end.
        stop_requested_ = true;
        dropped = commands_.size();
        commands_.clear();
        commands_.push_back({CommandKind::STOP, 0});
    }
    queue_changed_.notify_all();
    if (dropped) say(fmt::format("Dropped {} queued chunk(s); the final pass covers their audio", dropped));

    // On the worker's own thread, as in a callback, the wait would be for itself.
    if (!wait || worker_.get_id() == std::this_thread::get_id()) return;
    std::unique_lock lock(queue_mutex_);
    const bool finished = queue_changed_.wait_for(lock, std::chrono::seconds(30), [this] { return worker_finished_; });
    lock.unlock();
    // After a timeout the thread stays joinable and is left to the next start() or the destructor.
    if (finished && worker_.joinable()) worker_.join();
}

void StreamingTranscriber::feed_audio(const AudioBlock& block) {
    if (!running_ || block.empty()) return;
    std::size_t total;
    {
        std::lock_guard lock(buffer_mutex_);
        buffer_.push_back(block);  // blocks are immutable: sharing it is a copy
        total_samples_ += block.size();
        total = total_samples_;
    }
    const std::size_t covered = last_chunk_end_;
    // The first test keeps the unsigned subtraction from wrapping. With the defaults a command is
    // due once 192000 samples lie past the mark; further blocks queue more until the worker moves
    // it.
    if (total < covered || total - covered < config_.chunk_samples()) return;
    {
        std::lock_guard lock(queue_mutex_);
        // stop may have run since the check at the top; a CHUNK queued behind its STOP would not
        // be carried out.
        if (!running_ || commands_.size() >= MAX_PENDING_CHUNKS) return;
        commands_.push_back({CommandKind::CHUNK, total});
    }
    queue_changed_.notify_all();
}

double StreamingTranscriber::get_buffer_duration() const {
    std::lock_guard lock(buffer_mutex_);
    return config_.sample_rate > 0 ? static_cast<double>(total_samples_) / config_.sample_rate : 0.0;
}

std::string StreamingTranscriber::get_transcript() const {
    std::lock_guard lock(transcript_mutex_);
    return transcript_;
}

// Walks back from the newest block, so the cost follows the length of the slice, not of the
// recording. With five blocks of 1000 samples and from = 2500, three blocks cover the wanted 2500
// and skip is 500. A start at or past the end gives no blocks, but empty_buffer is false.
StreamingTranscriber::Slice StreamingTranscriber::slice_from(std::size_t from) const {
    Slice slice;
    // Held only while handles are collected; joining the samples happens later, without blocking
    // the audio thread.
    std::lock_guard lock(buffer_mutex_);
    if (buffer_.empty()) return slice;
    slice.empty_buffer = false;
    slice.end = total_samples_;
    const std::size_t wanted = slice.end > from ? slice.end - from : 0;
    std::size_t covered = 0;
    auto first = buffer_.end();
    while (first != buffer_.begin() && covered < wanted) {
        --first;
        covered += first->size();
    }
    slice.blocks.assign(first, buffer_.end());
    slice.skip = covered - wanted;
    return slice;
}

void StreamingTranscriber::run_worker() {
    platform::set_current_thread_name("StreamingTranscriber");
    for (;;) {
        Command command;
        {
            std::unique_lock lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return !commands_.empty(); });
            command = commands_.front();
            commands_.pop_front();
        }
        if (command.kind == CommandKind::STOP) {
            final_pass();
            break;
        }
        // A failed step must not end the loop, or the STOP would find no worker and the final
        // result would not come.
        try {
            chunk_step();
        } catch (const std::exception& e) {
            say(fmt::format("Worker error: {}", e.what()));
        }
    }
    {
        std::lock_guard lock(queue_mutex_);
        // Comes after the final callback, so a stop(true) that sees it knows the result has been
        // delivered.
        worker_finished_ = true;
    }
    queue_changed_.notify_all();
}

void StreamingTranscriber::chunk_step() {
    if (stop_requested_) return;
    const std::size_t previous_end = last_chunk_end_;
    const std::size_t overlap = config_.overlap_samples();
    // Steps back by the overlap, but not below the start: a mark at 192000 gives 144000, a first
    // chunk gives 0.
    const std::size_t from = previous_end > overlap ? previous_end - overlap : 0;
    const Slice slice = slice_from(from);
    // Discards commands that an earlier chunk has already answered. With the defaults and a mark
    // at 192000, the buffer must reach 144000 + 96000 = 240000, that is 3 s of new audio.
    if (slice.empty_buffer || slice.end < from + config_.min_chunk_samples()) return;

    const auto started = Clock::now();
    WhisperTranscript result;
    try {
        result = transcriber_.transcribe(slice.join());
    } catch (const std::exception& e) {
        // The next chunk step covers this audio again, with what came since.
        say(fmt::format("Transcription error: {}", e.what()));
        return;
    }
    const double took = seconds_since(started);

    const bool has_text = !is_blank(result.text);
    if (has_text) {
        const int number = ++chunks_transcribed_;
        OverlapMerge merged;
        {
            std::lock_guard lock(transcript_mutex_);
            // A limit of 0 switches the merge's word search off: for a first chunk, without
            // overlap, or after a blank chunk, equal words were really spoken twice and must stay.
            merged = merge_overlapping_text(transcript_, result.text,
                                            from < previous_end && overlap_has_text_ ? max_overlap_words() : 0);
            transcript_ = merged.text;
        }
        const double rate = config_.sample_rate;
        say(fmt::format("Chunk {} ({:.1f}s to {:.1f}s): '{}...' ({:.1f}s)", number, from / rate, slice.end / rate,
                        first_characters(trim_white_space(result.text), 50), took));
        if (merged.dropped_words)
            say(fmt::format("Chunk {}: {} word(s) repeated from the overlap dropped", number, merged.dropped_words));
        // Passes the whole transcript so far, not just this chunk's words, from a copy made under
        // the lock.
        call_guarded(callbacks().partial, "partial", merged.text, number);
    }
    overlap_has_text_ = has_text;
    // Moves on after a blank result too, so silence is not transcribed again; a failed chunk
    // returned earlier and left the mark alone.
    last_chunk_end_ = slice.end;
}

void StreamingTranscriber::final_pass() {
    bool had_audio = false;
    double duration = 0.0;
    try {
        // Starts exactly at the mark, without overlap, so the text can be appended below without a
        // merge.
        const std::size_t from = last_chunk_end_;
        const Slice slice = slice_from(from);
        had_audio = !slice.empty_buffer;
        if (had_audio) {
            duration = static_cast<double>(slice.end) / config_.sample_rate;
            const std::size_t remaining = slice.end > from ? slice.end - from : 0;
            const double remaining_sec = static_cast<double>(remaining) / config_.sample_rate;
            // 8000 samples at 16000 Hz.
            const auto min_final = static_cast<std::size_t>(MIN_FINAL_SECONDS * config_.sample_rate);
            if (remaining >= min_final) {
                say(fmt::format("Final pass: transcribing the last {:.1f}s", remaining_sec));
                report_progress(0);
                // Estimates half the remaining audio's length, at least 1 s: 8 s left give 4 s.
                // Declared outside the inner try, it lives until this block ends, whether or not
                // transcribing throws, and is joined before 100 is reported.
                ProgressTicker ticker(std::max(remaining_sec * 0.5, 1.0), [this](int p) { report_progress(p); });
                try {
                    const WhisperTranscript result = transcriber_.transcribe(slice.join());
                    if (!is_blank(result.text)) {
                        const std::string text = trim_white_space(result.text);
                        {
                            std::lock_guard lock(transcript_mutex_);
                            transcript_ = transcript_.empty() ? text : transcript_ + " " + text;
                        }
                        say(fmt::format("Final chunk: '{}...'", first_characters(text, 50)));
                    }
                } catch (const std::exception& e) {
                    // The transcript built from the chunks is kept and still delivered.
                    say(fmt::format("Final transcription error: {}", e.what()));
                }
            } else if (remaining > 0) {
                say(fmt::format("Skipped the last {:.2f}s: too short to transcribe", remaining_sec));
            }
        }
    } catch (const std::exception& e) {
        say(fmt::format("Worker error: {}", e.what()));
    }
    // Reached after errors and for an empty recording as well, so receivers waiting for the end
    // get both calls.
    report_progress(100);
    if (had_audio)
        say(fmt::format("Complete: {:.1f}s recorded, {} chunks", duration, chunks_transcribed_.load() + 1));
    call_guarded(callbacks().final, "final", get_transcript(), duration);
}

}  // namespace tellwise
