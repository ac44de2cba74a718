#pragma once
// Puts dictated text into whatever application has the keyboard focus, by
// clipboard and paste: the text goes onto the clipboard, a synthetic Ctrl+V
// is sent, and the user's previous clipboard text is put back afterwards.
// Works with any text (umlauts, emoji) because no per-character key events
// are needed.
//
//   tellwise::KeystrokeInjector injector(/*preserve_clipboard=*/true, /*paste_delay=*/0.05);
//   injector.inject_text("Grüße 👋");   // blocks ~10 ms + 2 × paste_delay
//   injector.send_enter();
//
// The calls block for their waits: use them from a worker thread, never the
// UI thread (on X11 the UI thread may have to answer our clipboard read).
// Calls on one injector are serialised; the remembered clipboard text
// belongs to the injector.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard_text.h"
#include "platform/synthetic_keyboard.h"
#include "platform/virtual_key.h"

namespace tellwise {

class KeystrokeInjector {
public:
    static constexpr bool DEFAULT_PRESERVE_CLIPBOARD = true;
    static constexpr double DEFAULT_PASTE_DELAY = 0.05;  // seconds

    // Uses the process's clipboard and keyboard.
    explicit KeystrokeInjector(bool preserve_clipboard = DEFAULT_PRESERVE_CLIPBOARD,
                               double paste_delay = DEFAULT_PASTE_DELAY);
    KeystrokeInjector(bool preserve_clipboard, double paste_delay, platform::ClipboardText& clipboard,
                      platform::SyntheticKeyboard& keyboard);

    // Pastes the text into the focused window. True when the system took
    // all four paste keystrokes. Empty text: false, nothing sent, clipboard
    // untouched. Any failure is logged as "Injection error: …".
    bool inject_text(std::string_view text);

    // Presses and releases one key (one batch of two events). True when both
    // were taken.
    bool send_key(platform::VirtualKey vk);
    bool send_enter() { return send_key(platform::VirtualKey::RETURN); }
    bool send_tab() { return send_key(platform::VirtualKey::TAB); }
    bool send_escape() { return send_key(platform::VirtualKey::ESCAPE); }
    // `count` separate Backspace presses, 10 ms apart.
    bool send_backspace(int count = 1);

    bool preserve_clipboard() const;
    void set_preserve_clipboard(bool on);
    double paste_delay() const;
    // Seconds; negative or not-a-number values mean the default.
    void set_paste_delay(double seconds);

private:
    bool send_key_locked(platform::VirtualKey vk);

    mutable std::mutex mutex_;
    bool preserve_clipboard_;
    double paste_delay_;
    std::optional<std::string> saved_clipboard_;
    platform::ClipboardText& clipboard_;
    platform::SyntheticKeyboard& keyboard_;
};

// The process's injector, created with the defaults on first use.
KeystrokeInjector& get_injector();

// Shortcuts on get_injector().
bool type_text(std::string_view text);
bool press_enter();
bool press_backspace(int count = 1);

}  // namespace tellwise
