#pragma once
// The global keyboard hook: system-wide hotkeys that reach us whichever
// application has the focus.
//
//   auto& hook = tellwise::platform::global_hotkeys();
//   auto reg = hook.add_hotkey("ctrl+space", [&] { post_to_ui_thread(toggle); });
//   if (!reg) log.warning("Hotkey registration error: " + reg.error);
//   ...
//   hook.unhook_all();
//
// Callbacks run on the hook's own thread, once per key press (holding the keys
// down does not repeat). Keep them short: hand the work to another thread.
// Lock keys (Caps Lock, Num Lock, Scroll Lock) do not stop a hotkey. All
// member functions are thread-safe and may be called from inside a callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tellwise::platform {

using HotkeyId = std::uint64_t;

struct HotkeyRegistration {
    HotkeyId id = 0;    // 0 when registration failed
    std::string error;  // why it failed, for the log
    explicit operator bool() const { return id != 0; }
};

class GlobalHotkeys {
public:
    using Callback = std::function<void()>;

    virtual ~GlobalHotkeys() = default;

    // Registers a combination written as text (see key_combination.h). Fails
    // with an explanation when the text is not a combination, the desktop
    // cannot be reached, or another application already holds the
    // combination. The same combination may be registered more than once in
    // this process; each registration gets its own callback.
    virtual HotkeyRegistration add_hotkey(std::string_view combination, Callback callback) = 0;

    // Removes one registration. False when the id is unknown.
    virtual bool remove_hotkey(HotkeyId id) = 0;

    // Removes every registration made through this object.
    virtual void unhook_all() = 0;
};

// A new, independent hook (its own connection to the desktop).
std::unique_ptr<GlobalHotkeys> create_global_hotkeys();

// The hook of the process, created on first use.
GlobalHotkeys& global_hotkeys();

}  // namespace tellwise::platform
