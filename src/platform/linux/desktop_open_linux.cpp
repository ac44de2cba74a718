#include <system_error>

#include "platform/desktop_open.h"
#include "platform/programs.h"

namespace tellwise::platform::detail {

bool show_folder(const std::filesystem::path& absolute_folder, std::string& error) {
    const std::filesystem::path opener = find_executable("xdg-open");
    if (opener.empty()) {
        error = "Cannot open folder '" + absolute_folder.string() + "': xdg-open is not installed (package xdg-utils)";
        return false;
    }
    try {
        // Detached through a double fork: nothing is left for us to reap.
        start_detached(opener, {absolute_folder.string()});
        return true;
    } catch (const std::system_error& e) {
        error = "Cannot open folder '" + absolute_folder.string() + "': " + e.what();
        return false;
    }
}

}  // namespace tellwise::platform::detail
