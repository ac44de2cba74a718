#pragma once
// Text conversions at the Win32 boundary: the API speaks UTF-16, we speak UTF-8.
#include <string>
#include <string_view>

namespace tellwise::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
// "Hot key is already registered (1409)".
std::string win32_error_text(unsigned long code);

}  // namespace tellwise::platform
