/*
 * Removes and runs the callbacks of one key combination, in the order they were added.
 */
#include "platform/hotkey_callbacks.h"

#include <algorithm>

namespace tellwise::platform {

bool HotkeyCallbacks::remove(HotkeyId id) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == id; });
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
}

void HotkeyCallbacks::run_all() const {
    // The copy also keeps a callback alive while it runs, should it remove itself.
    const auto snapshot = entries_;
    for (const auto& [id, callback] : snapshot) {
        try {
            callback();
        } catch (...) {
            // The caller's fault must not end the hook's thread.
        }
    }
}

}  // namespace tellwise::platform
