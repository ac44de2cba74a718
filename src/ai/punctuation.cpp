/*
 * Sends dictated text to the language model for punctuation and accepts the answer if its length
 * is plausible, otherwise handing back the input. The prompt wraps the text in dictation tags, and
 * the reply then loses copied tags, is measured, and loses surrounding quotation marks. A separate
 * probe asks once whether a server answers and keeps that result in an atomic shared by all
 * threads.
 */
#include "ai/punctuation.h"

#include <fmt/format.h>

#include <atomic>

#include "ai/ollama_client.h"
#include "ai/prompt_text.h"
#include "ai/text_utils.h"
#include "core/logging_config.h"

namespace tellwise::ai {
namespace {

Logger& log() {
    return get_logger("ai.punctuation");
}

}  // namespace

std::string build_punctuation_prompt(std::string_view text, std::string_view language) {
    const char* language_name = language == "de" ? "German" : "English";
    // The format string alone is scanned for placeholders, so braces in the dictation are inserted
    // as they are.
    return fmt::format(
        "Add proper punctuation to the following transcribed speech.\n"
        "Rules:\n"
        "- Only add punctuation marks (periods, commas, question marks, exclamation marks)\n"
        "- Do not change, add or remove any words\n"
        "- Keep the text exactly the same except for punctuation\n"
        "- Language: {}\n"
        "- {}\n"
        "\n"
        "Text: {}\n"
        "\n"
        "Return only the punctuated text, nothing else:",
        language_name, text_only_instruction("punctuate"), delimit_dictation(text));
}

std::string add_punctuation(std::string_view text, std::string_view language, std::string_view model) {
    const std::string input(text);
    // Blank input is returned with its blanks intact and costs no request.
    if (strip_blanks(text).empty()) return input;
    try {
        const GenerateReply reply = OllamaClient::from_settings().generate(
            model, build_punctuation_prompt(text, language), punctuation_options(text), PUNCTUATION_TIMEOUTS);
        if (log_failure(reply, log(),
                        {"Ollama punctuation timed out, using original text",
                         "Ollama not available, using original text", "Punctuation error: "}))
            return input;
        const std::string_view result = strip_dictation_tags(reply.response);
        // Lengths are counted in characters, not bytes, so umlauts do not distort the limit. For
        // "wie geht es dir", 15 characters, a result of 29 passes and one of 30 is rejected.
        // Quotation marks around the result still count at this point.
        if (!result.empty() && utf8_length(result) < 2 * utf8_length(text)) {
            const std::string_view unquoted = strip_blanks(strip_chars(result, "\"'"));
            // A reply of nothing but quotation marks would otherwise replace
            // the dictation with an empty text.
            if (!unquoted.empty()) return std::string(unquoted);
        }
        log().warning("Ollama returned unexpected result length, using original");
        return input;
    } catch (const std::exception& e) {
        log().error(fmt::format("Punctuation error: {}", e.what()));
        return input;
    }
}

bool is_ollama_available() {
    // -1: not asked yet; written once with the first answer.
    static std::atomic<int> answer{-1};
    const int known = answer.load(std::memory_order_acquire);
    // A negative answer is kept as well, so a server started later is not noticed by this
    // function.
    if (known >= 0) return known == 1;
    bool available = false;
    try {
        // Uses answered() rather than ok(): a status below 400 is enough, even if the body is not
        // a valid model list.
        available = OllamaClient::from_settings().list_models(AVAILABILITY_TIMEOUTS).answered();
    } catch (const std::exception& e) {
        log().debug(fmt::format("Ollama availability probe failed: {}", e.what()));
    }
    int expected = -1;
    // A race between two first calls keeps the first answer written.
    answer.compare_exchange_strong(expected, available ? 1 : 0, std::memory_order_acq_rel);
    // Read back instead of returning `available`, so a thread that lost the race reports the
    // stored answer and all callers agree.
    return answer.load(std::memory_order_acquire) == 1;
}

}  // namespace tellwise::ai
