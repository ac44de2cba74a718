#pragma once
// Handing a folder or a web address to the desktop, which shows it in the
// user's file manager or browser.
//
//   std::string error;
//   if (!tellwise::platform::open_folder(history_dir, error)) log.warning(error);
//
// The opener (xdg-open on Linux, the Shell on Windows) is started from an
// argument list, never through a shell, and is not waited for: these return
// as soon as it runs. Safe to call from any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace tellwise::platform {

// Opens an http, https or mailto address (scheme in any case). Anything else
// (file:, javascript:, a bare path, an empty text, control characters) is
// refused without starting anything. False, with `error` saying why, when the
// address is refused or no opener could be started.
bool open_url(std::string_view url, std::string& error);

// Opens an existing folder in the file manager. False, with `error` naming
// the path, when it is not an existing folder or no opener could be started.
bool open_folder(const std::filesystem::path& folder, std::string& error);

namespace detail {
// The system's part of open_folder, given an absolute path to an existing folder.
bool show_folder(const std::filesystem::path& absolute_folder, std::string& error);
}  // namespace detail

}  // namespace tellwise::platform
