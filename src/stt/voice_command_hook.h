#pragma once
// The AI command processor ("make this formal: ..."), reached through a
// registration so that this library does not depend on the AI module and
// start-up does not load it: the binder registered here runs on the first
// transcription that needs it.
//
//   // in the AI module's set-up:
//   tellwise::register_voice_command_binder([] {
//       return tellwise::VoiceCommandProcessor([](const std::string& text, const std::string& model) {
//           auto [out, executed] = process_with_commands(text, model);
//           return tellwise::VoiceCommandOutcome{out, executed};
//       });
//   });
#include <functional>
#include <string>

namespace tellwise {

struct VoiceCommandOutcome {
    std::string text;       // the text to use
    bool executed = false;  // a command was recognised and carried out
};

using VoiceCommandProcessor = std::function<VoiceCommandOutcome(const std::string& text, const std::string& model)>;

// Replaces the binder (and forgets a processor bound earlier). Thread-safe.
void register_voice_command_binder(std::function<VoiceCommandProcessor()> binder);

// Runs the processor, binding it first when needed. Without a binder, or when
// binding yields nothing, the answer is "no command": the text unchanged and
// executed false. Failures of the binder or the processor reach the caller.
VoiceCommandOutcome process_voice_command(const std::string& text, const std::string& model);

}  // namespace tellwise
