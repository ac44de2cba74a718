/*
 * Registers a binder whose processor runs process_with_commands on a transcript and returns the
 * resulting text and command flag as a VoiceCommandOutcome.
 */
#include "ai/transcriber_binding.h"

#include "ai/voice_commands.h"
#include "stt/voice_command_hook.h"

namespace tellwise::ai {

void install_transcriber_binding() {
    register_voice_command_binder([] {
        return VoiceCommandProcessor([](const std::string& text, const std::string& model) {
            auto [out, executed] = process_with_commands(text, model);
            return VoiceCommandOutcome{std::move(out), executed};
        });
    });
}

}  // namespace tellwise::ai
