#pragma once
// A hotkey written as text, as users and the settings file write it:
// "ctrl+space", "Ctrl + Shift + V", "alt+f4", "f9". Modifier names: ctrl
// (control), shift, alt, win (windows, super, cmd). Key names: a-z, 0-9,
// f1-f24, space, enter (return), tab, escape (esc), backspace, delete (del),
// insert, home, end, page up, page down, up, down, left, right, print screen,
// pause, caps lock, num lock, scroll lock, numpad 0-9, numpad add (plus),
// subtract (minus), multiply (star), divide (slash), decimal (period), the
// punctuation keys of a US keyboard as themselves (";", "/", "[", ...) and
// "plus" for "=". Case, spaces around "+", "_" or "-" inside names and the
// order of modifiers and key do not matter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/virtual_key.h"

namespace tellwise::platform {

enum KeyModifier : unsigned {
    MODIFIER_CTRL = 1u << 0,
    MODIFIER_SHIFT = 1u << 1,
    MODIFIER_ALT = 1u << 2,
    MODIFIER_WIN = 1u << 3,
};

struct KeyCombination {
    unsigned modifiers = 0;  // KeyModifier bits
    VirtualKey key = VirtualKey::SPACE;

    bool operator==(const KeyCombination&) const = default;
};

// Parses a combination; on failure returns nothing and, when `error` is
// given, says what is wrong ("unknown key \"foo\" in \"ctrl+foo\"").
std::optional<KeyCombination> parse_key_combination(std::string_view text, std::string* error = nullptr);

// The canonical text of a combination: modifiers in the order ctrl, shift,
// alt, win, then the key ("ctrl+shift+v", "alt+f4", "page up").
std::string to_text(const KeyCombination& combination);

}  // namespace tellwise::platform
