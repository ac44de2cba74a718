#pragma once
// What both small front ends do with a finished dictation besides showing
// it: the text goes on the clipboard, so it can be pasted wherever the user
// works. Called on the window's thread when the text arrives: the clipboard
// answers other applications from its own thread, so the window never has to.
#include <string>

namespace tellwise {

// Logs (under `logger`) and carries on when the clipboard refuses the text.
void copy_dictated_text(const std::string& text, const std::string& logger);

}  // namespace tellwise
