// Synthetic keys on Windows: SendInput with keyboard records.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "platform/synthetic_keyboard.h"
#include "platform/windows/win32_text.h"

namespace tellwise::platform {
namespace {

class WindowsSyntheticKeyboard final : public SyntheticKeyboard {
public:
    KeySendResult send(std::span<const KeyEvent> events) override {
        if (events.empty()) return {};
        std::vector<INPUT> inputs(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            INPUT& in = inputs[i];
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = code_of(events[i].key);
            in.ki.wScan = 0;
            in.ki.dwFlags = events[i].down ? 0 : KEYEVENTF_KEYUP;
            in.ki.time = 0;
            in.ki.dwExtraInfo = 0;
        }
        // One call: the system inserts the records as one uninterrupted
        // sequence. Fewer than asked means input was blocked (by another
        // thread, or by UIPI when the focused window runs elevated).
        const UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        if (inserted == inputs.size()) return {inserted, {}};
        return {inserted, "SendInput inserted " + std::to_string(inserted) + " of " + std::to_string(inputs.size()) +
                              " key events: " + win32_error_text(GetLastError())};
    }
};

}  // namespace

std::unique_ptr<SyntheticKeyboard> create_synthetic_keyboard() {
    return std::make_unique<WindowsSyntheticKeyboard>();
}

SyntheticKeyboard& synthetic_keyboard() {
    static std::unique_ptr<SyntheticKeyboard> instance = create_synthetic_keyboard();
    return *instance;
}

}  // namespace tellwise::platform
