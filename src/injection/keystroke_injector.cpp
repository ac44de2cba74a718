/*
 * Turns paste and key requests into batches of synthetic key events and judges success by how many
 * events the keyboard reports as inserted. The member functions hold one mutex while they work,
 * waits included, so a paste with its clipboard restore and a key press cannot interleave on one
 * injector, and a settings change waits until a running paste has ended. Key events that were not
 * taken and standard exceptions end as a log line and a false result. The free functions at the
 * end all go through one shared injector.
 */
#include "injection/keystroke_injector.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "core/logging_config.h"

namespace tellwise {
namespace {

using platform::KeyEvent;
using platform::VirtualKey;

// Lets the clipboard change settle before the paste keys go out.
constexpr auto SETTLE_BEFORE_PASTE = std::chrono::milliseconds(10);
constexpr auto BACKSPACE_PAUSE = std::chrono::milliseconds(10);

Logger& log() {
    return get_logger("injection");
}

void wait_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Negative values, infinity and NaN become 0.05 s; zero is kept and means no wait. An infinite
// delay must never reach sleep_for, which would run with the mutex held.
double sane_delay(double seconds) {
    return std::isfinite(seconds) && seconds >= 0 ? seconds : KeystrokeInjector::DEFAULT_PASTE_DELAY;
}

}  // namespace

KeystrokeInjector::KeystrokeInjector(bool preserve_clipboard, double paste_delay)
    : KeystrokeInjector(preserve_clipboard, paste_delay, platform::clipboard_text(), platform::synthetic_keyboard()) {}

// Both services are kept as references, so they must outlive the injector.
KeystrokeInjector::KeystrokeInjector(bool preserve_clipboard, double paste_delay, platform::ClipboardText& clipboard,
                                     platform::SyntheticKeyboard& keyboard)
    : preserve_clipboard_(preserve_clipboard),
      paste_delay_(sane_delay(paste_delay)),
      clipboard_(clipboard),
      keyboard_(keyboard) {}

bool KeystrokeInjector::inject_text(std::string_view text) {
    if (text.empty()) return false;
    std::lock_guard lock(mutex_);
    try {
        // Absent when there is no text to read; nothing is put back then, and the injected text
        // stays on the clipboard.
        if (preserve_clipboard_) saved_clipboard_ = clipboard_.get_text();
        if (std::string error = clipboard_.set_text(text); !error.empty()) {
            saved_clipboard_.reset();  // the clipboard still holds it
            log().error("Injection error: " + error);
            return false;
        }
        std::this_thread::sleep_for(SETTLE_BEFORE_PASTE);

        const KeyEvent paste[] = {{VirtualKey::CONTROL, true},
                                  {VirtualKey::KEY_V, true},
                                  {VirtualKey::KEY_V, false},
                                  {VirtualKey::CONTROL, false}};
        const platform::KeySendResult sent = keyboard_.send(paste);
        const bool ok = sent.inserted == std::size(paste);
        // A short send, such as 3 of 4 events, does not return here: the old clipboard text must
        // still be put back.
        if (!ok) log().error("Injection error: " + sent.error);

        if (preserve_clipboard_) {
            // The target reads the clipboard some time after the keys
            // arrive: it gets twice the paste delay before we put the old
            // text back.
            wait_seconds(paste_delay_);
            if (saved_clipboard_) {
                wait_seconds(paste_delay_);
                // A failed restore does not change the result, which speaks only for the paste
                // keys.
                if (std::string error = clipboard_.set_text(*saved_clipboard_); !error.empty())
                    log().debug("Previous clipboard text not restored: " + error);
                saved_clipboard_.reset();
            }
        }
        return ok;
    } catch (const std::exception& e) {
        saved_clipboard_.reset();
        log().error(std::string("Injection error: ") + e.what());
        return false;
    }
}

bool KeystrokeInjector::send_key(VirtualKey vk) {
    std::lock_guard lock(mutex_);
    return send_key_locked(vk);
}

// The caller must hold mutex_. It is not recursive, so send_backspace() locks once and calls this
// for each press instead of send_key().
bool KeystrokeInjector::send_key_locked(VirtualKey vk) {
    try {
        const KeyEvent press[] = {{vk, true}, {vk, false}};
        const platform::KeySendResult sent = keyboard_.send(press);
        if (sent.inserted == std::size(press)) return true;
        log().error("Key error: " + sent.error);
    } catch (const std::exception& e) {
        log().error(std::string("Key error: ") + e.what());
    }
    return false;
}

bool KeystrokeInjector::send_backspace(int count) {
    std::lock_guard lock(mutex_);
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // The send stands left of &&, so later presses still go out after a failed one. A count of
        // zero or less sends nothing and returns true.
        ok = send_key_locked(VirtualKey::BACK) && ok;
        std::this_thread::sleep_for(BACKSPACE_PAUSE);
    }
    return ok;
}

bool KeystrokeInjector::preserve_clipboard() const {
    std::lock_guard lock(mutex_);
    return preserve_clipboard_;
}

void KeystrokeInjector::set_preserve_clipboard(bool on) {
    std::lock_guard lock(mutex_);
    preserve_clipboard_ = on;
}

double KeystrokeInjector::paste_delay() const {
    std::lock_guard lock(mutex_);
    return paste_delay_;
}

void KeystrokeInjector::set_paste_delay(double seconds) {
    std::lock_guard lock(mutex_);
    paste_delay_ = sane_delay(seconds);
}

KeystrokeInjector& get_injector() {
    static KeystrokeInjector injector;
    return injector;
}

bool type_text(std::string_view text) {
    return get_injector().inject_text(text);
}

bool press_enter() {
    return get_injector().send_enter();
}

bool press_backspace(int count) {
    return get_injector().send_backspace(count);
}

}  // namespace tellwise
