// Synthetic keys on X11 through the XTest extension, on a connection of
// their own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_keys.h"
#include "platform/synthetic_keyboard.h"

namespace tellwise::platform {
namespace {

class X11SyntheticKeyboard final : public SyntheticKeyboard {
public:
    KeySendResult send(std::span<const KeyEvent> events) override {
        std::lock_guard lock(mutex_);
        if (std::string error = connect(); !error.empty()) return {0, error};
        Display* d = connection_->display();

        // Look every key up first, so a missing one sends nothing rather
        // than leaving a modifier pressed.
        std::vector<KeyCode> codes;
        for (const KeyEvent& e : events) {
            const KeySym sym = keysym_for(e.key);
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
            if (!code) return {0, "virtual key 0x" + hex(code_of(e.key)) + " is not on this keyboard"};
            codes.push_back(code);
        }
        X11ErrorTrap trap(*connection_);
        std::size_t inserted = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (!XTestFakeKeyEvent(d, codes[i], events[i].down ? True : False, CurrentTime)) break;
            ++inserted;
        }
        // Once the server has handled them they are in the focused
        // window's queue, ahead of anything we do next.
        if (auto code = trap.sync()) {
            if (connection_->lost()) return {0, "the connection to the X server was lost"};
            return {0, "the X server refused the key events: " + connection_->error_text(*code)};
        }
        if (inserted < events.size()) {
            release_held(events.first(inserted), codes);
            return {inserted, "the X server accepted only part of the key events"};
        }
        return {inserted, {}};
    }

private:
    // After a batch broke off: keys it pressed and did not release would
    // stay down (a stuck Ctrl turns every later key into a shortcut).
    void release_held(std::span<const KeyEvent> sent, const std::vector<KeyCode>& codes) {
        Display* d = connection_->display();
        std::vector<KeyCode> down;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i].down)
                down.push_back(codes[i]);
            else
                std::erase(down, codes[i]);
        }
        for (auto it = down.rbegin(); it != down.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
        XSync(d, False);
    }

    static std::string hex(unsigned v) {
        const char* digits = "0123456789ABCDEF";
        std::string s;
        do {
            s.insert(s.begin(), digits[v % 16]);
            v /= 16;
        } while (v);
        return s.size() < 2 ? "0" + s : s;
    }

    // (Re)connects when there is no live connection.
    std::string connect() {
        if (connection_ && connection_->ok()) return {};
        connection_ = std::make_unique<X11Connection>();
        if (!connection_->display()) {
            std::string error = connection_->error();
            connection_.reset();
            return error;
        }
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(connection_->display(), &event_base, &error_base, &major, &minor)) {
            connection_.reset();
            return "the X server has no XTEST extension for synthetic keys";
        }
        return {};
    }

    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace

std::unique_ptr<SyntheticKeyboard> create_synthetic_keyboard() {
    return std::make_unique<X11SyntheticKeyboard>();
}

SyntheticKeyboard& synthetic_keyboard() {
    static std::unique_ptr<SyntheticKeyboard> instance = create_synthetic_keyboard();
    return *instance;
}

}  // namespace tellwise::platform
