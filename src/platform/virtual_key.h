#pragma once
// Keys are named by Windows virtual-key codes on every system: the code is a
// small, well-documented, layout-independent identity for a key, and the
// Windows implementation passes it straight to the system. Other systems map
// it onto their own key symbols.
#include <cstdint>

namespace tellwise::platform {

enum class VirtualKey : std::uint16_t {
    BACK = 0x08,
    TAB = 0x09,
    RETURN = 0x0D,
    SHIFT = 0x10,
    CONTROL = 0x11,
    MENU = 0x12,  // Alt
    PAUSE = 0x13,
    CAPITAL = 0x14,  // Caps Lock
    ESCAPE = 0x1B,
    SPACE = 0x20,
    PRIOR = 0x21,  // Page Up
    NEXT = 0x22,   // Page Down
    END = 0x23,
    HOME = 0x24,
    LEFT = 0x25,
    UP = 0x26,
    RIGHT = 0x27,
    DOWN = 0x28,
    SNAPSHOT = 0x2C,  // Print Screen
    INSERT = 0x2D,
    DEL = 0x2E,
    KEY_0 = 0x30,  // '0'..'9' follow in order
    KEY_A = 0x41,  // 'A'..'Z' follow in order
    KEY_V = 0x56,
    LWIN = 0x5B,
    NUMPAD0 = 0x60,  // NUMPAD0..NUMPAD9 follow in order
    MULTIPLY = 0x6A,
    ADD = 0x6B,
    SUBTRACT = 0x6D,
    DECIMAL = 0x6E,
    DIVIDE = 0x6F,
    F1 = 0x70,  // F1..F24 follow in order
    F24 = 0x87,
    NUMLOCK = 0x90,
    SCROLL = 0x91,
    OEM_1 = 0xBA,       // ';'
    OEM_PLUS = 0xBB,    // '='
    OEM_COMMA = 0xBC,   // ','
    OEM_MINUS = 0xBD,   // '-'
    OEM_PERIOD = 0xBE,  // '.'
    OEM_2 = 0xBF,       // '/'
    OEM_3 = 0xC0,       // '`'
    OEM_4 = 0xDB,       // '['
    OEM_5 = 0xDC,       // '\'
    OEM_6 = 0xDD,       // ']'
    OEM_7 = 0xDE,       // '\''
};

constexpr VirtualKey virtual_key_from_code(std::uint16_t code) {
    return static_cast<VirtualKey>(code);
}
constexpr std::uint16_t code_of(VirtualKey key) {
    return static_cast<std::uint16_t>(key);
}

// One press or release of a key.
struct KeyEvent {
    VirtualKey key = VirtualKey::SPACE;
    bool down = true;
};

}  // namespace tellwise::platform
