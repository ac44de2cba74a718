/*
 * Puts a text on the clipboard and logs the outcome. A failure may come back as a text or as a
 * std::exception, and both end as a warning.
 */
#include "ui/bridge/dictated_text.h"

#include "core/logging_config.h"
#include "platform/clipboard_text.h"

namespace tellwise {

void copy_dictated_text(const std::string& text, const std::string& logger) {
    // Empty text leaves the clipboard's present content alone.
    if (text.empty()) return;
    try {
        const std::string problem = platform::clipboard_text().set_text(text);
        if (problem.empty())
            get_logger(logger).info("Copied to clipboard");
        else
            get_logger(logger).warning("Could not copy the text to the clipboard: " + problem);
    } catch (const std::exception& e) {
        get_logger(logger).warning(std::string("Could not copy the text to the clipboard: ") + e.what());
    }
}

}  // namespace tellwise
