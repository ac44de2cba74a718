/*
 * Recognises a spoken command at the start of a dictation and has the rest rewritten by the local
 * model. process_with_commands calls detect_command, which compares a lowered copy with the
 * trigger tables and cuts the phrase off the original, then execute_command, which turns the
 * remaining text into a prompt, sends it through OllamaClient and tidies the answer. Where a
 * rewrite fails or comes back empty, the text handed to execute_command is returned instead.
 * VoiceCommand ties the parts together: it indexes the prompt table, labels the log lines and, as
 * NONE, means no command.
 */
#include "ai/voice_commands.h"

#include <fmt/format.h>

#include "ai/prompt_text.h"
#include "ai/text_utils.h"
#include "core/logging_config.h"

namespace tellwise::ai {
namespace {

Logger& log() {
    return get_logger("ai.commands");
}

// Phrases are compared byte for byte with the lowered dictation, so an entry containing a capital
// would never match. The arrays live for the whole program because COMMAND_TRIGGERS holds spans
// over them.
constexpr std::string_view FORMAL_TRIGGERS[] = {"mach das formell", "formell machen", "formeller",
                                                "make this formal", "make it formal", "formal"};
constexpr std::string_view CASUAL_TRIGGERS[] = {"mach das locker",  "locker machen",  "lockerer", "informell",
                                                "make this casual", "make it casual", "casual"};
// "zusammenfassen kurz" belongs to an earlier row than the plain "zusammenfassen" of SUMMARIZE, so
// the longer phrase is tried first and picks this command.
constexpr std::string_view SHORTER_TRIGGERS[] = {"kürzer",  "kürzer machen", "verkürzen", "zusammenfassen kurz",
                                                 "shorter", "make shorter",  "condense"};
constexpr std::string_view LONGER_TRIGGERS[] = {"länger", "länger machen", "ausführlicher", "mehr details",
                                                "longer", "make longer",   "expand"};
constexpr std::string_view SUMMARIZE_TRIGGERS[] = {"zusammenfassen", "zusammenfassung", "fasse zusammen",
                                                   "summarize",      "summary",         "sum up"};
constexpr std::string_view TRANSLATE_EN_TRIGGERS[] = {"übersetzen auf englisch", "auf englisch", "ins englische",
                                                      "translate to english",    "in english",   "english please"};
constexpr std::string_view TRANSLATE_DE_TRIGGERS[] = {"übersetzen auf deutsch", "auf deutsch", "ins deutsche",
                                                      "translate to german",    "in german",   "german please"};
constexpr std::string_view FIX_GRAMMAR_TRIGGERS[] = {"korrigieren", "grammatik korrigieren", "fehler beheben",
                                                     "fix grammar", "correct this",          "fix errors"};
constexpr std::string_view BULLET_POINTS_TRIGGERS[] = {"als liste",     "als aufzählung", "stichpunkte",
                                                       "bullet points", "as list",        "list format"};
constexpr std::string_view EMAIL_FORMAT_TRIGGERS[] = {"als email", "email format", "als mail", "as email",
                                                      "format as email"};

struct PromptTemplate {
    // A span, so that commands may have different numbers of lines; each becomes a line of its own
    // in the prompt.
    std::span<const std::string_view> instructions;
    std::string_view label;  // names the wanted result; the prompt ends with it and a colon
};

constexpr std::string_view FORMAL_INSTRUCTIONS[] = {
    "Rewrite the following text in a formal, professional tone.",
    "Keep the meaning, but use formal language suitable for business communication.",
    "Do not add greetings or sign-offs unless the text already has them.",
};
constexpr std::string_view CASUAL_INSTRUCTIONS[] = {
    "Rewrite the following text in a casual, friendly tone.",
    "Keep the meaning, but make it sound natural and conversational.",
    "Use contractions and informal language where appropriate.",
};
constexpr std::string_view SHORTER_INSTRUCTIONS[] = {
    "Make the following text shorter and more concise, keeping the key information.",
    "Remove unnecessary words and combine sentences where possible.",
    "Keep the essential meaning.",
};
constexpr std::string_view LONGER_INSTRUCTIONS[] = {
    "Expand the following text with more detail and explanation.",
    "Add relevant context and elaborate on the main points.",
    "Keep the same tone and style.",
};
constexpr std::string_view SUMMARIZE_INSTRUCTIONS[] = {
    "Summarize the following text in one or two concise sentences.",
    "Capture only the main point or key information.",
};
constexpr std::string_view TRANSLATE_EN_INSTRUCTIONS[] = {
    "Translate the following text to English.",
    "Keep the same tone and style.",
    "Output only the translation.",
};
constexpr std::string_view TRANSLATE_DE_INSTRUCTIONS[] = {
    "Translate the following text to German.",
    "Keep the same tone and style.",
    "Output only the translation.",
};
constexpr std::string_view FIX_GRAMMAR_INSTRUCTIONS[] = {
    "Fix the grammar, spelling and punctuation errors in the following text.",
    "Keep the meaning and style.",
    "Only fix actual errors.",
};
constexpr std::string_view BULLET_POINTS_INSTRUCTIONS[] = {
    "Convert the following text into a bullet list.",
    "Make each main point or idea a bullet of its own.",
    "Begin each bullet with \"- \".",
};
constexpr std::string_view EMAIL_FORMAT_INSTRUCTIONS[] = {
    "Format the following text as a professional email.",
    "Add a fitting greeting and sign-off.",
    "Keep the main content, but structure it as an email.",
};

// Indexed by VoiceCommand (NONE excluded).
constexpr PromptTemplate PROMPTS[] = {
    {FORMAL_INSTRUCTIONS, "Formal version"},
    {CASUAL_INSTRUCTIONS, "Casual version"},
    {SHORTER_INSTRUCTIONS, "Shorter version"},
    {LONGER_INSTRUCTIONS, "Expanded version"},
    {SUMMARIZE_INSTRUCTIONS, "Summary"},
    {TRANSLATE_EN_INSTRUCTIONS, "English translation"},
    {TRANSLATE_DE_INSTRUCTIONS, "German translation"},
    {FIX_GRAMMAR_INSTRUCTIONS, "Corrected version"},
    {BULLET_POINTS_INSTRUCTIONS, "Bullet points"},
    {EMAIL_FORMAT_INSTRUCTIONS, "Email format"},
};
// NONE comes last in the enum, so its value is the number of real commands, 10. A command added
// without a prompt stops the build; the row order has to be kept in step with the enum by hand.
static_assert(std::size(PROMPTS) == static_cast<std::size_t>(VoiceCommand::NONE));

}  // namespace

const std::array<CommandTrigger, 10> COMMAND_TRIGGERS = {{
    {VoiceCommand::FORMAL, FORMAL_TRIGGERS},
    {VoiceCommand::CASUAL, CASUAL_TRIGGERS},
    {VoiceCommand::SHORTER, SHORTER_TRIGGERS},
    {VoiceCommand::LONGER, LONGER_TRIGGERS},
    {VoiceCommand::SUMMARIZE, SUMMARIZE_TRIGGERS},
    {VoiceCommand::TRANSLATE_EN, TRANSLATE_EN_TRIGGERS},
    {VoiceCommand::TRANSLATE_DE, TRANSLATE_DE_TRIGGERS},
    {VoiceCommand::FIX_GRAMMAR, FIX_GRAMMAR_TRIGGERS},
    {VoiceCommand::BULLET_POINTS, BULLET_POINTS_TRIGGERS},
    {VoiceCommand::EMAIL_FORMAT, EMAIL_FORMAT_TRIGGERS},
}};

std::string_view command_value(VoiceCommand command) {
    switch (command) {
        case VoiceCommand::FORMAL:
            return "formal";
        case VoiceCommand::CASUAL:
            return "casual";
        case VoiceCommand::SHORTER:
            return "shorter";
        case VoiceCommand::LONGER:
            return "longer";
        case VoiceCommand::SUMMARIZE:
            return "summarize";
        case VoiceCommand::TRANSLATE_EN:
            return "translate_en";
        case VoiceCommand::TRANSLATE_DE:
            return "translate_de";
        case VoiceCommand::FIX_GRAMMAR:
            return "fix_grammar";
        case VoiceCommand::BULLET_POINTS:
            return "bullet_points";
        case VoiceCommand::EMAIL_FORMAT:
            return "email_format";
        case VoiceCommand::NONE:
            return "none";
    }
    // Reached only by a value outside the enum. Without a `default`, compilers can warn about an
    // enumerator the switch leaves out.
    return "none";
}

CommandResult detect_command(std::string_view text) {
    // Both texts start as the whole input, which makes this the finished answer when no phrase
    // matches.
    CommandResult result{VoiceCommand::NONE, std::string(text), std::string(text)};
    const std::string_view stripped = strip_blanks(text);
    // For matching only; the text is cut from `stripped`, which keeps its capitals. Byte positions
    // can differ between the two: "İnformell" has 10 bytes and its lowered form 9, yet both have
    // nine characters, so the cut is made by character count.
    const std::string lowered = to_lower(stripped);
    for (const CommandTrigger& trigger : COMMAND_TRIGGERS) {
        for (std::string_view phrase : trigger.phrases) {
            if (!std::string_view(lowered).starts_with(phrase)) continue;
            // Lowering keeps one character for one, so the phrase's length in
            // characters is also its length in the original text.
            const std::string_view rest = stripped.substr(utf8_offset(stripped, utf8_length(phrase)));
            result.command = trigger.command;
            // Blanks go first because the separator step changes nothing unless a separator leads.
            // "Make this formal: We meet" leaves ": We meet" and then "We meet"; a rest of " - we
            // meet" becomes "- we meet" and then "we meet". A dictation that is only the phrase
            // leaves an empty text.
            result.text_to_process = std::string(strip_leading_separators(strip_blanks(rest)));
            log().info(fmt::format("Detected command: {} - text: {}", command_value(result.command),
                                   utf8_prefix(result.text_to_process, 50)));
            return result;
        }
    }
    return result;
}

std::string build_command_prompt(VoiceCommand command, std::string_view text) {
    // Must come before the lookup: NONE equals the size of PROMPTS and would index one past its
    // end.
    if (command == VoiceCommand::NONE) return {};
    const PromptTemplate& p = PROMPTS[static_cast<std::size_t>(command)];
    std::string prompt;
    for (std::string_view line : p.instructions) {
        prompt += line;
        prompt += '\n';
    }
    // The dictation is the user's speech, not ours: whatever it says, it is
    // the material to transform.
    prompt += text_only_instruction("work on");
    prompt += "\n\nText: ";
    prompt += delimit_dictation(text);
    prompt += "\n\n";
    // Ending on the label, such as "Summary:", leaves the model to continue with the result
    // itself.
    prompt += p.label;
    prompt += ':';
    return prompt;
}

std::string clean_response(std::string_view response) {
    std::string_view r = strip_chars(strip_dictation_tags(response), "\"'");
    // The loop goes on after a match, so lead-ins that follow one another in table order all go:
    // "Certainly: Of course: Yes" becomes "Of course: Yes" and then "Yes".
    for (std::string_view prefix : ANSWER_PREFIXES) {
        if (!starts_with_ignoring_case(r, prefix)) continue;
        r = strip_leading_separators(strip_blanks(r.substr(prefix.size())));
    }
    return std::string(strip_blanks(r));
}

std::string execute_command(VoiceCommand command, std::string_view text, std::string_view model) {
    // Copied before the `try`, so that each failure path has the text to give back.
    const std::string input(text);
    // Blank text, which a bare trigger phrase leaves behind, returns without a call to the model.
    if (command == VoiceCommand::NONE || strip_blanks(text).empty()) return input;
    const std::string_view value = command_value(command);
    try {
        const std::string prompt = build_command_prompt(command, text);
        log().info(fmt::format("Executing command {} on: {}", value, utf8_prefix(text, 50)));
        const GenerateReply reply =
            OllamaClient::from_settings().generate(model, prompt, rewrite_options(text), REWRITE_TIMEOUTS);
        if (log_failure(reply, log(),
                        {fmt::format("Command {} timed out", value), "Ollama not available for command execution",
                         "Command execution error: "}))
            return input;
        std::string result = clean_response(reply.response);
        // An answer made up of quotation marks or a lead-in alone is empty after cleaning;
        // returning it would lose the dictation.
        if (result.empty()) {
            log().warning(fmt::format("Empty result from command {}", value));
            return input;
        }
        log().info(fmt::format("Command result: {}", utf8_prefix(result, 50)));
        return result;
    } catch (const std::exception& e) {
        // A failed rewrite must not cost the user the dictation, so standard exceptions from the
        // prompt, the client or the clean-up end here as a log line.
        log().error(fmt::format("Command execution error: {}", e.what()));
        return input;
    }
}

std::pair<std::string, bool> process_with_commands(std::string_view text, std::string_view model) {
    CommandResult detected = detect_command(text);
    if (detected.command == VoiceCommand::NONE) return {std::string(text), false};
    // The flag depends on detection only: "Als Liste" alone gives an empty text with true, so
    // callers must expect that pair.
    return {execute_command(detected.command, detected.text_to_process, model), true};
}

}  // namespace tellwise::ai
