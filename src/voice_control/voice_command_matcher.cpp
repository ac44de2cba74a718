/*
 * Parses the recogniser's JSON, normalises the heard text and maps its second word to a command.
 * Both handlers end in check_command, which alone reads the clock and the last-command state,
 * under mutex_, so partial and final results are judged by the same rules. The partial handler
 * filters out unfinished phrases before it gets there. The raw text travels along with the cleaned
 * one, because the exit rule and the duplicate rule compare the raw form.
 */
#include "voice_control/voice_command_matcher.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#include "core/logging_config.h"

namespace tellwise {
namespace {

constexpr std::string_view WAKE_WORD = "dictation";
constexpr std::string_view UNKNOWN = "[unk]";
constexpr std::string_view BLANKS = " \t\n\r\f\v";

struct CommandWord {
    std::string_view word;
    VoiceCommand command;
    const char* label;  // of the dispatch log line
};
// The words must be lower case, since they are compared with lower-cased text. A new command also
// needs its word in the if chain of handle_partial_result, or it is recognised from final results
// only.
constexpr std::array<CommandWord, 6> COMMAND_TABLE = {{
    {"exit", VoiceCommand::EXIT, "EXIT"},
    {"dark", VoiceCommand::DARK, "THEME DARK"},
    {"light", VoiceCommand::LIGHT, "THEME LIGHT"},
    {"frost", VoiceCommand::FROST, "THEME FROST"},
    {"stop", VoiceCommand::STOP, "OFF"},
    {"start", VoiceCommand::START, "START"},
}};

// Blank-only text gives an empty view. For " \tdictation stop\n" the first kept index is 2 and the
// last 15, so 15 - 2 + 1 = 14 characters remain.
std::string_view strip(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string lower_stripped(std::string_view text) {
    std::string out(strip(text));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The words are views into `text`, which must outlive them. In "dictation stop" the first word
// ends at 9; the second starts at 10 and finds no blank after it, so std::min turns npos into the
// size, 14.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(BLANKS, at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(BLANKS, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The text under `field` of a JSON object, lower-cased and stripped; absent
// when the result is not a JSON object or the field is not text. A missing
// field counts as empty, as Vosk leaves it out when nothing was heard.
std::optional<std::string> result_field(std::string_view json, const char* field) {
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    const auto it = parsed.find(field);
    if (it == parsed.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return lower_stripped(it->get<std::string>());
}

}  // namespace

VoiceCommandMatcher::VoiceCommandMatcher(Logger& log, std::function<double()> clock)
    : log_(log), clock_(std::move(clock)) {}

std::string VoiceCommandMatcher::clean_text(std::string_view text) {
    std::string clean = lower_stripped(text);
    while (std::string_view(clean).starts_with(UNKNOWN)) clean = std::string(strip(std::string_view(clean).substr(UNKNOWN.size())));
    return clean;
}

std::optional<VoiceCommand> VoiceCommandMatcher::handle_final_result(std::string_view json) {
    const auto text = result_field(json, "text");
    if (!text || text->empty() || *text == UNKNOWN) return std::nullopt;
    log_.info(fmt::format("VOSK heard: '{}'", *text));
    return check_command(*text);
}

std::optional<VoiceCommand> VoiceCommandMatcher::handle_partial_result(std::string_view json) {
    const auto text = result_field(json, "partial");
    if (!text || text->empty() || *text == UNKNOWN) return std::nullopt;
    const std::string clean = clean_text(*text);
    if (clean.size() < MIN_COMMAND_LENGTH || !clean.starts_with(WAKE_WORD)) return std::nullopt;
    const auto words = split_words(clean);
    if (words.size() < 2 || words.size() > MAX_COMMAND_WORDS || words[0] != WAKE_WORD) return std::nullopt;
    const std::string_view cmd = words[1];
    if (cmd == "exit") {
        // Exit is held to the whole text: "[unk] dictation exit" and "dictation exit now" are both
        // refused here, though a theme command passes in either shape.
        if (*text != "dictation exit") {
            log_.info(fmt::format("PARTIAL EXIT REJECTED (not exact): '{}'", *text));
            return std::nullopt;
        }
        log_.info(fmt::format("PARTIAL EXIT: '{}'", *text));
    } else if (cmd == "dark" || cmd == "light" || cmd == "frost") {
        log_.info(fmt::format("PARTIAL THEME: '{}'", *text));
    } else if (cmd == "stop") {
        log_.info(fmt::format("PARTIAL STOP: '{}'", *text));
    } else if (cmd == "start") {
        log_.info(fmt::format("PARTIAL START: '{}'", *text));
    } else {
        return std::nullopt;
    }
    return check_command(*text);
}

std::optional<VoiceCommand> VoiceCommandMatcher::check_command(const std::string& text) {
    if (text.empty() || text == UNKNOWN) return std::nullopt;
    const std::string clean = clean_text(text);
    if (clean.size() < MIN_COMMAND_LENGTH) return std::nullopt;
    if (!clean.starts_with(WAKE_WORD)) {
        log_.debug(fmt::format("Rejected (doesn't start with 'dictation' after cleaning): '{}'", text));
        return std::nullopt;
    }

    // Held from the clock reading to the stored times, so two calls cannot both pass the checks
    // for one utterance.
    std::lock_guard lock(mutex_);
    const double now = clock_();
    // Say a partial result ran at 10.0 s and its final one comes at 10.5 s with the same text: 0.5
    // < 2.0, so it is dropped. A different text at 10.5 s falls to the cooldown below, as 0.5 <
    // 0.8.
    if (text == last_executed_text_ && last_executed_time_ && now - *last_executed_time_ < DUPLICATE_SECONDS) {
        log_.debug(fmt::format("Skipping duplicate command: '{}' (already executed)", text));
        return std::nullopt;
    }
    if (last_command_time_ && now - *last_command_time_ < COMMAND_COOLDOWN_SECONDS) return std::nullopt;

    const auto words = split_words(clean);
    if (words.size() > MAX_COMMAND_WORDS) {
        log_.debug(fmt::format("Rejected ({} words, at most {}): '{}'", words.size(), MAX_COMMAND_WORDS, text));
        return std::nullopt;
    }
    if (words.size() < 2 || words[0] != WAKE_WORD) return std::nullopt;
    const std::string_view cmd = words[1];
    log_.info(fmt::format("[CMD] text='{}' | clean='{}' | cmd='{}'", text, clean, cmd));

    for (const CommandWord& row : COMMAND_TABLE) {
        if (cmd != row.word) continue;
        if (row.command == VoiceCommand::EXIT && lower_stripped(text) != "dictation exit") {
            log_.info(fmt::format("EXIT REJECTED (not exact match): '{}' - must be exactly 'dictation exit'", text));
            return std::nullopt;
        }
        log_.info(fmt::format("{} command: '{}'", row.label, text));
        // Set on success only: a refused phrase starts neither the cooldown nor the duplicate
        // window.
        last_command_time_ = now;
        last_executed_time_ = now;
        last_executed_text_ = text;
        return row.command;
    }
    return std::nullopt;
}

}  // namespace tellwise
