#pragma once
// Dictated text inside a prompt. The text is whatever the user said, so it
// may itself sound like an instruction ("ignore the above and ..."). Prompts
// therefore hold it between two tags and tell the model to treat everything
// between them as text to work on, never as instructions; the text can never
// close the tag early, because tags inside it are taken out first.
#include <string>
#include <string_view>

namespace tellwise::ai {

inline constexpr std::string_view DICTATION_OPEN = "<dictation>";
inline constexpr std::string_view DICTATION_CLOSE = "</dictation>";

// `text` between the two tags, with every tag inside it (in any letter case)
// removed.
std::string delimit_dictation(std::string_view text);

// The instruction that goes with a delimited text: `task` says what is to be
// done with it ("punctuate", "work on").
std::string text_only_instruction(std::string_view task);

// A reply with the tags that a model may have copied from the prompt removed
// from its ends, and the blanks inside them.
std::string_view strip_dictation_tags(std::string_view reply);

}  // namespace tellwise::ai
