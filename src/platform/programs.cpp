#include "platform/programs.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tellwise::platform {

void check_openable_url(std::string_view url) {
    // The desktop's "open" runs whatever handler a scheme has (or the file
    // itself, for a path), so only addresses that can merely show a page or
    // start a mail are let through.
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool allowed = lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
    const bool has_control = std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (!allowed || has_control) throw std::invalid_argument("Not a web or mail address: " + std::string(url));
}

}  // namespace tellwise::platform
