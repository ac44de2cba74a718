/*
 * Converts between UTF-8 and UTF-16 and turns Win32 error codes into one-line messages. Both
 * converters measure first and then fill a string of exactly that size; empty input or a failed
 * measurement gives an empty string.
 */
#include "platform/windows/win32_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tellwise::platform {

std::wstring utf8_to_wide(std::string_view text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so the text needs no terminator and n counts none.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string win32_error_text(unsigned long code) {
    // FormatMessageW allocates the text itself and stores its address here, hence the cast below
    // and the LocalFree.
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? wide_to_utf8(std::wstring_view(buffer, n)) : std::string("Windows error");
    if (buffer) LocalFree(buffer);
    // System messages usually end in a period and a line break: "Access is denied.\r\n" for code 5
    // becomes "Access is denied (5)".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace tellwise::platform
