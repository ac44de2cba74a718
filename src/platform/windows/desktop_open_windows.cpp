#include "platform/desktop_open.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the declarations of windows.h before it.
#include <shellapi.h>

#include "platform/windows/win32_text.h"

namespace tellwise::platform::detail {

bool show_folder(const std::filesystem::path& absolute_folder, std::string& error) {
    // "explore" opens a folder window and never runs anything, whatever the
    // path turns out to be by the time the Shell looks at it.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"explore", absolute_folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        error = "Cannot open folder '" + absolute_folder.string() + "': " + win32_error_text(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace tellwise::platform::detail
