#pragma once
// Building a Windows command line from an argument list.
#include <string>

namespace tellwise::platform {

// Appends one argument quoted so that the C runtime's command-line parser
// (and CommandLineToArgvW) splits it back exactly: backslashes are literal
// except in front of a quote.
void append_command_line_argument(std::wstring& line, const std::wstring& argument);

}  // namespace tellwise::platform
