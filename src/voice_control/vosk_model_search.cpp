/*
 * Builds an ordered list of base folders and picks the first one whose model subfolder contains a
 * telltale file. The checks on folders and files use the error_code overloads, so a place that
 * cannot be read counts as absent and the search moves on.
 */
#include "voice_control/vosk_model_search.h"

#include <fmt/format.h>

#include <system_error>

#include "core/logging_config.h"
#include "core/paths.h"
#include "platform/known_folders.h"
#include "voice_control/voice_control_constants.h"

namespace fs = std::filesystem;

namespace tellwise {

std::vector<fs::path> vosk_model_search_bases() {
    std::vector<fs::path> bases;
    if (is_frozen()) {
        bases.push_back(get_app_path() / "_internal" / "models");
        bases.push_back(get_app_path() / "models");
    }
    // The installation root is the folder holding the program's own files:
    // the resource folder, where the Whisper models ship too.
    bases.push_back(get_resource_path("models"));
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Without a readable current folder the relative path stands in, which keeps the list going
    // instead of throwing.
    bases.push_back(ec ? fs::path("models") : cwd / "models");
    const fs::path home = platform::home_dir();
    // An empty home would turn these into relative paths, and the current folder would be searched
    // by mistake.
    if (!home.empty()) {
        bases.push_back(home / "vosk-models");
        bases.push_back(home / ".vosk" / "models");
    }
    return bases;
}

bool looks_like_vosk_model(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) &&
           (fs::is_regular_file(folder / "conf" / "mfcc.conf", ec) || fs::is_regular_file(folder / "am" / "final.mdl", ec));
}

fs::path find_vosk_model() {
    auto& log = get_logger("voice_control");
    for (const fs::path& base : vosk_model_search_bases()) {
        std::error_code ec;
        if (!fs::is_directory(base, ec)) continue;
        const fs::path candidate = base / VOSK_MODEL_NAME;
        // A folder with the right name but neither telltale file is passed over, so a later base
        // can still supply the model.
        if (looks_like_vosk_model(candidate)) {
            log.info(fmt::format("Found bundled VOSK model: {}", candidate.string()));
            return candidate;
        }
    }
    log.warning("No VOSK model found. Voice control unavailable.");
    log.warning("Run download_vosk_model.bat to install the model.");
    return {};
}

}  // namespace tellwise
