#pragma once
// Spoken rewrite commands: a dictation that begins with an instruction such
// as "make this formal" or "als liste" has the instruction cut off and the
// rest rewritten by the local language model.
//
//   auto [text, was_command] = tellwise::ai::process_with_commands(transcript, settings.punctuation_model);
//   if (was_command) return text;   // skip the plain clean-up of control phrases
//
// process_with_commands and execute_command block for up to 30 s (the reply
// time-out of a rewrite) and never throw; failures leave the text as it was
// and are logged (logger "tellwise.ai.commands"). All functions are safe to
// call from any thread; the tables are constant.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ai/ollama_client.h"

namespace tellwise::ai {

enum class VoiceCommand {
    FORMAL,
    CASUAL,
    SHORTER,
    LONGER,
    SUMMARIZE,
    TRANSLATE_EN,
    TRANSLATE_DE,
    FIX_GRAMMAR,
    BULLET_POINTS,
    EMAIL_FORMAT,
    NONE,
};

// The command's text value ("formal", "translate_en", ..., "none").
std::string_view command_value(VoiceCommand command);

struct CommandResult {
    VoiceCommand command = VoiceCommand::NONE;
    std::string original_text;    // the input, unaltered
    std::string text_to_process;  // what follows the trigger; the whole input without one
};

struct CommandTrigger {
    VoiceCommand command;
    std::span<const std::string_view> phrases;  // lower case, tried in order
};

// Tried row by row, and within a row phrase by phrase; the first phrase the
// dictation begins with wins, so a short phrase listed before a longer one
// that begins with it takes precedence.
extern const std::array<CommandTrigger, 10> COMMAND_TRIGGERS;

// Lead-ins of chatty answers, removed in this order by the clean-up.
inline constexpr std::array<std::string_view, 6> ANSWER_PREFIXES = {
    "Here is the", "Here's the", "Here you go:", "Sure, here", "Certainly:", "Of course:",
};

CommandResult detect_command(std::string_view text);

// The rewritten text, or `text` unchanged when there is nothing to do (NONE,
// blank text) or the model fails.
std::string execute_command(VoiceCommand command, std::string_view text, std::string_view model = DEFAULT_AI_MODEL);

// Detects and executes. Returns the text to use and whether a command was
// found; with a command whose rewrite failed, the text is the dictation
// without its trigger phrase.
std::pair<std::string, bool> process_with_commands(std::string_view text, std::string_view model = DEFAULT_AI_MODEL);

// The prompt execute_command sends (empty for NONE).
std::string build_command_prompt(VoiceCommand command, std::string_view text);

// A model's answer tidied: quotation marks around it, copied delimiter tags
// and chatty lead-ins ("Here is the", "Sure, here", ...) removed.
std::string clean_response(std::string_view response);

}  // namespace tellwise::ai
