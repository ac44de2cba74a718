/*
 * Keeps one process-wide pair of clean-up functions behind a mutex and runs them on transcripts.
 * Registering swaps the pair as a whole. Both apply functions go through one helper, which picks
 * the function by member pointer, copies it under the lock and calls the copy.
 */
#include "stt/transcript_cleanup.h"

#include <mutex>

#include "stt/post_processing.h"

namespace tellwise {
namespace {

struct Registry {
    std::mutex mutex;
    TranscriptCleanup cleanup = default_transcript_cleanup();
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string apply(std::function<std::string(const std::string&)> TranscriptCleanup::*member, const std::string& text) {
    std::function<std::string(const std::string&)> fn;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // The copy stays alive if another thread registers a replacement during the call, and a
        // clean-up function may itself register without a deadlock.
        fn = r.cleanup.*member;
    }
    return fn ? fn(text) : text;  // called without the lock
}

}  // namespace

TranscriptCleanup default_transcript_cleanup() {
    return {.post_process = [](const std::string& text) { return post_process_transcription(text); },
            .remove_voice_commands = [](const std::string& text) { return remove_voice_commands(text); }};
}

void register_transcript_cleanup(TranscriptCleanup cleanup) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.cleanup = std::move(cleanup);
}

std::string apply_post_processing(const std::string& text) {
    return apply(&TranscriptCleanup::post_process, text);
}

std::string apply_voice_command_removal(const std::string& text) {
    return apply(&TranscriptCleanup::remove_voice_commands, text);
}

}  // namespace tellwise
