#pragma once
// Connects the spoken rewrite commands to the Whisper transcriber: once
// installed, every transcription made while the setting `voice_commands` is
// on is offered to process_with_commands with the setting
// `punctuation_model`. The binding is lazy: nothing of this module is touched
// until the first such transcription.
namespace tellwise::ai {

// Idempotent; call once at start-up from the program that links both.
void install_transcriber_binding();

}  // namespace tellwise::ai
