#pragma once
// Turns what the recogniser heard into at most one command: the wake word
// "dictation" at the very start of an utterance (after any leading "[unk]"
// tokens), the command word right after it, and the duplicate and cooldown
// rules that keep one spoken command from running twice (once from the
// partial result, once more from the final one).
//
//   VoiceCommandMatcher matcher(clock);
//   if (auto cmd = matcher.handle_final_result(R"({"text" : "dictation stop"})")) run(*cmd);
//
// A command returned has been marked executed: the caller runs it. Thread-safe.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tellwise {

class Logger;

// In the order the dispatcher tests the command word.
enum class VoiceCommand { EXIT, DARK, LIGHT, FROST, STOP, START };

class VoiceCommandMatcher {
public:
    static constexpr double COMMAND_COOLDOWN_SECONDS = 0.8;  // after any command, whatever the text
    static constexpr double DUPLICATE_SECONDS = 2.0;         // for the same raw text again
    static constexpr std::size_t MIN_COMMAND_LENGTH = 14;    // "dictation stop", the shortest phrase
    static constexpr std::size_t MAX_COMMAND_WORDS = 4;

    // `clock` gives seconds on a clock that never goes back.
    VoiceCommandMatcher(Logger& log, std::function<double()> clock);

    // Strips, lower-cases and removes "[unk]" tokens from the front.
    static std::string clean_text(std::string_view text);

    // A final result (Vosk's JSON with "text"); malformed JSON is ignored.
    std::optional<VoiceCommand> handle_final_result(std::string_view json);
    // A partial result (Vosk's JSON with "partial"): acted upon as soon as it
    // shows a whole command.
    std::optional<VoiceCommand> handle_partial_result(std::string_view json);
    // Validation, duplicate and cooldown rules, command word and dispatch.
    std::optional<VoiceCommand> check_command(const std::string& text);

private:
    Logger& log_;
    std::function<double()> clock_;
    std::mutex mutex_;
    std::optional<double> last_command_time_;
    std::optional<double> last_executed_time_;
    std::string last_executed_text_;
};

}  // namespace tellwise
