#pragma once
// Building a Windows command line from an argument list.
#include <filesystem>
#include <string>
#include <vector>

namespace tellwise::platform {

// Appends one argument quoted so that the C runtime's command-line parser
// (and CommandLineToArgvW) splits it back exactly: backslashes are literal
// except in front of a quote.
void append_command_line_argument(std::wstring& line, const std::wstring& argument);

// The program and its (UTF-8) arguments as one command line, terminated and
// writable, as CreateProcessW wants it.
std::vector<wchar_t> make_command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tellwise::platform
