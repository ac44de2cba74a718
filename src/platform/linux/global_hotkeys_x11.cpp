// Global hotkeys on X11: passive key grabs on the root window, watched by a
// thread with its own connection.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/global_hotkeys.h"
#include "platform/hotkey_callbacks.h"
#include "platform/key_combination.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_event_thread.h"
#include "platform/linux/x11_keys.h"

namespace tellwise::platform {
namespace {

class X11GlobalHotkeys final : public GlobalHotkeys {
public:
    ~X11GlobalHotkeys() override {
        std::lock_guard lock(mutex_);
        thread_.stop();
    }

    HotkeyRegistration add_hotkey(std::string_view text, Callback callback) override {
        std::string error;
        auto combination = parse_key_combination(text, &error);
        if (!combination) return {0, error};
        if (!callback) return {0, "no callback for the hotkey \"" + std::string(text) + "\""};
        auto grab = [&] { return grab_on_thread(*combination, std::move(callback)); };
        if (thread_.on_thread()) return grab();

        std::lock_guard lock(mutex_);
        if (!thread_.running()) {
            grabs_.clear();  // they went with the lost connection
            error = thread_.start([this](XEvent& e) { on_event(e); }, [this] { ungrab_all(); });
            if (!error.empty()) return {0, "cannot watch the keyboard: " + error};
            thread_.call([this] {
                Bool supported = False;
                // Held keys then repeat as presses only, which we ignore.
                XkbSetDetectableAutoRepeat(thread_.display(), True, &supported);
                masks_ = read_modifier_masks(thread_.display());
            });
        }
        auto result = thread_.call(grab);
        if (!result) return {0, "the keyboard hook stopped: the connection to the X server was lost"};
        return *result;
    }

    bool remove_hotkey(HotkeyId id) override {
        auto remove = [&] { return remove_on_thread(id); };
        if (thread_.on_thread()) return remove();
        std::lock_guard lock(mutex_);
        return thread_.call(remove).value_or(false);
    }

    void unhook_all() override {
        if (thread_.on_thread()) return ungrab_all();
        std::lock_guard lock(mutex_);
        thread_.call([this] { ungrab_all(); });
    }

private:
    struct Grab {
        KeyCombination combination;
        KeyCode keycode = 0;
        unsigned state = 0;      // X modifier bits without lock bits
        unsigned lock_bits = 0;  // the lock bits its variants were grabbed with
        bool held = false;       // pressed and not yet released
        HotkeyCallbacks callbacks;
    };

    // Every combination of the lock bits, so the hotkey works whatever locks are on.
    static std::vector<unsigned> lock_variants(unsigned lock_bits) {
        std::vector<unsigned> variants{0};
        for (unsigned bit = 1; bit && bit <= lock_bits; bit <<= 1) {
            if (!(lock_bits & bit)) continue;
            const std::size_t n = variants.size();
            for (std::size_t i = 0; i < n; ++i) variants.push_back(variants[i] | bit);
        }
        return variants;
    }

    Window root() { return DefaultRootWindow(thread_.display()); }

    // Grabs all lock variants; returns the X error code of the first failure.
    std::optional<int> grab_keys(KeyCode keycode, unsigned state, unsigned lock_bits) {
        X11ErrorTrap trap(thread_.connection());
        for (unsigned v : lock_variants(lock_bits))
            XGrabKey(thread_.display(), keycode, state | v, root(), False, GrabModeAsync, GrabModeAsync);
        return trap.sync();
    }

    void ungrab_keys(const Grab& g) {
        X11ErrorTrap trap(thread_.connection());
        for (unsigned v : lock_variants(g.lock_bits)) XUngrabKey(thread_.display(), g.keycode, g.state | v, root());
        trap.sync();
    }

    HotkeyRegistration grab_on_thread(const KeyCombination& combination, Callback callback) {
        const std::string name = "\"" + to_text(combination) + "\"";
        const KeySym sym = keysym_for(combination.key);
        const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(thread_.display(), sym);
        if (!keycode) return {0, "the key of " + name + " is not on this keyboard"};
        const unsigned state = masks_.to_x(combination.modifiers);

        const HotkeyId id = next_id_++;
        for (auto& g : grabs_) {
            if (g.keycode == keycode && g.state == state) {
                g.callbacks.add(id, std::move(callback));
                return {id, {}};
            }
        }
        Grab g{combination, keycode, state, masks_.locks(), false, {}};
        if (auto code = grab_keys(keycode, state, g.lock_bits)) {
            ungrab_keys(g);  // the variants that did succeed
            if (thread_.connection().lost()) return {0, "the connection to the X server was lost"};
            if (*code == BadAccess) return {0, name + " is already taken by another application"};
            return {0, "cannot register " + name + ": " + thread_.connection().error_text(*code)};
        }
        g.callbacks.add(id, std::move(callback));
        grabs_.push_back(std::move(g));
        return {id, {}};
    }

    bool remove_on_thread(HotkeyId id) {
        return remove_hotkey_callback(grabs_, id, [this](const Grab& g) { ungrab_keys(g); });
    }

    void ungrab_all() {
        for (const auto& g : grabs_) ungrab_keys(g);
        grabs_.clear();
    }

    // The keyboard map changed: a key may have moved to another key code,
    // a modifier to another bit. Only grabs that changed are redone: the
    // server also announces a new map whenever input switches between
    // devices (a real keyboard and synthetic keys), and ungrabbing then
    // would open a gap in which a press goes past us.
    void regrab_changed() {
        const X11ModifierMasks masks = read_modifier_masks(thread_.display());
        for (auto& g : grabs_) {
            const KeyCode keycode = XKeysymToKeycode(thread_.display(), keysym_for(g.combination.key));
            const unsigned state = masks.to_x(g.combination.modifiers);
            if (keycode == g.keycode && state == g.state && masks.locks() == g.lock_bits) continue;
            ungrab_keys(g);
            g.keycode = keycode;
            g.state = state;
            g.lock_bits = masks.locks();
            g.held = false;
            if (g.keycode) grab_keys(g.keycode, g.state, g.lock_bits);
        }
        masks_ = masks;
    }

    void on_event(XEvent& event) {
        Display* d = thread_.display();
        switch (event.type) {
            case KeyPress: {
                const unsigned relevant =
                    ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
                const unsigned state = event.xkey.state & relevant & ~masks_.locks();
                for (auto& g : grabs_) {
                    if (g.keycode != event.xkey.keycode || g.state != state) continue;
                    if (g.held) return;  // a repeat of a held key
                    g.held = true;
                    g.callbacks.run_all();  // from a copy: callbacks may change the grabs
                    return;
                }
                break;
            }
            case KeyRelease: {
                // Without detectable auto-repeat, a repeat shows up as a
                // release directly followed by a press with the same time.
                if (XEventsQueued(d, QueuedAfterReading) > 0) {
                    XEvent next;
                    XPeekEvent(d, &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                        next.xkey.time == event.xkey.time)
                        break;
                }
                for (auto& g : grabs_)
                    if (g.keycode == event.xkey.keycode) g.held = false;
                break;
            }
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
                    regrab_changed();
                break;
            default:
                break;
        }
    }

    std::mutex mutex_;  // serialises callers from other threads
    X11EventThread thread_;
    std::atomic<HotkeyId> next_id_{1};
    // Used on the hook's thread only.
    std::vector<Grab> grabs_;
    X11ModifierMasks masks_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    return std::make_unique<X11GlobalHotkeys>();
}

GlobalHotkeys& global_hotkeys() {
    static std::unique_ptr<GlobalHotkeys> instance = create_global_hotkeys();
    return *instance;
}

}  // namespace tellwise::platform
