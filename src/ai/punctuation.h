#pragma once
// Punctuating raw transcribed speech with the local language model, and
// whether an Ollama server answers at all.
//
//   std::string text = tellwise::ai::add_punctuation("wie geht es dir", "de");
//
// Both block the calling thread for up to their time-outs (1 s and 0.5 s) and
// never throw: every failure leaves the input as it was and logs why
// (logger "tellwise.ai.punctuation"). Safe to call from any thread.
#include <string>
#include <string_view>

#include "ai/ollama_client.h"

namespace tellwise::ai {

// The punctuated text, or `text` unchanged when the model is unreachable,
// slow, failing, or answers with something that cannot be the same text
// (empty, or twice as long or longer). Language "de" asks for German
// punctuation rules, every other code for English.
std::string add_punctuation(std::string_view text, std::string_view language = "de",
                            std::string_view model = DEFAULT_AI_MODEL);

// The prompt add_punctuation sends for `text`.
std::string build_punctuation_prompt(std::string_view text, std::string_view language);

// Whether the server at `ollama_url` answered the list-models request. The
// first answer is kept for the rest of the process; later calls return it
// without asking again. Two first calls at the same time may both ask.
bool is_ollama_available();

}  // namespace tellwise::ai
