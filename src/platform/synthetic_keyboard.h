#pragma once
// Synthetic key presses, delivered to whichever window has the keyboard focus
// as if typed on the keyboard.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/virtual_key.h"

namespace tellwise::platform {

struct KeySendResult {
    std::size_t inserted = 0;  // events the system accepted, in order
    std::string error;         // why the rest were not, when some were not
};

class SyntheticKeyboard {
public:
    virtual ~SyntheticKeyboard() = default;

    // Sends the events in order, as one batch where the system allows it.
    // Thread-safe.
    virtual KeySendResult send(std::span<const KeyEvent> events) = 0;
};

std::unique_ptr<SyntheticKeyboard> create_synthetic_keyboard();

// The keyboard of the process, created on first use.
SyntheticKeyboard& synthetic_keyboard();

}  // namespace tellwise::platform
