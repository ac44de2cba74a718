#include "platform/desktop_open.h"

#include <exception>
#include <system_error>

#include "platform/programs.h"

namespace fs = std::filesystem;

namespace tellwise::platform {

bool open_url(std::string_view url, std::string& error) {
    try {
        // One place decides which addresses may reach the desktop's opener.
        platform::open_url(std::string(url));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool open_folder(const fs::path& folder, std::string& error) {
    try {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) {
            error = "Not an existing folder: '" + folder.string() + "'";
            return false;
        }
        // Absolute, so the opener can never read it as one of its options.
        const fs::path absolute = fs::absolute(folder, ec);
        if (ec) {
            error = "Cannot resolve folder '" + folder.string() + "': " + ec.message();
            return false;
        }
        return detail::show_folder(absolute.lexically_normal(), error);
    } catch (const std::exception& e) {
        error = "Cannot open folder '" + folder.string() + "': " + e.what();
        return false;
    }
}

}  // namespace tellwise::platform
