/*
 * Joins a program path and its arguments into one line, quoting where needed and holding back
 * backslashes until the next character shows whether they must be doubled.
 */
#include "platform/windows/command_line.h"

#include "platform/windows/utf16_text.h"

namespace tellwise::platform {

void append_command_line_argument(std::wstring& line, const std::wstring& argument) {
    // An empty argument must be quoted too, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: a"b gives a\"b, and a\"b gives a\\\"b.
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::vector<wchar_t> make_command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line;
    append_command_line_argument(line, program.wstring());
    for (const auto& a : arguments) {
        line += L' ';
        append_command_line_argument(line, widen(a));
    }
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    return buffer;
}

}  // namespace tellwise::platform
