#pragma once
// The text clean-up the transcriber applies to every result. By default it is
// the real one (post_processing.h); a registration replaces it, which tests
// use to watch the order of the steps.
#include <functional>
#include <string>

namespace tellwise {

struct TranscriptCleanup {
    // Every clean-up step on (foreign characters, repetitions, punctuation).
    std::function<std::string(const std::string&)> post_process;
    // Strips spoken control commands ("... tell wise stop").
    std::function<std::string(const std::string&)> remove_voice_commands;
};

// post_process_transcription with every step on, and remove_voice_commands.
TranscriptCleanup default_transcript_cleanup();

// Replaces the registered functions; an empty member leaves text unchanged.
// Thread-safe.
void register_transcript_cleanup(TranscriptCleanup cleanup);

// Apply the registered function, or return the text unchanged.
std::string apply_post_processing(const std::string& text);
std::string apply_voice_command_removal(const std::string& text);

}  // namespace tellwise
