#pragma once
// The callbacks registered on one key combination, as both hotkey
// implementations keep them. Not thread-safe: used on the hook's thread.
#include <utility>
#include <vector>

#include "platform/global_hotkeys.h"

namespace tellwise::platform {

class HotkeyCallbacks {
public:
    void add(HotkeyId id, GlobalHotkeys::Callback callback) { entries_.emplace_back(id, std::move(callback)); }
    // False when the id is not among them.
    bool remove(HotkeyId id);
    bool empty() const { return entries_.empty(); }
    // Calls each of them. Works on a copy, so a callback may add or remove
    // hotkeys; an exception from one does not stop the hook or the others.
    void run_all() const;

private:
    std::vector<std::pair<HotkeyId, GlobalHotkeys::Callback>> entries_;
};

// Removes the callback `id` from the first entry of `entries` (each with a
// `callbacks` member) that holds it; an entry left without callbacks is
// handed to `release` and erased. False when no entry holds the id.
template <class Entries, class Release>
bool remove_hotkey_callback(Entries& entries, HotkeyId id, Release release) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it->callbacks.remove(id)) continue;
        if (it->callbacks.empty()) {
            release(*it);
            entries.erase(it);
        }
        return true;
    }
    return false;
}

}  // namespace tellwise::platform
