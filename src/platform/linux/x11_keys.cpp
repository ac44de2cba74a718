/*
 * Translates key codes and modifier bits into the values X11 uses. The key lookup is a pure
 * function that needs no server, while the modifier bits depend on the keyboard map, so they are
 * read from a display once into a mask object that then converts modifier sets without further
 * requests. That object is a snapshot: after the server's modifier mapping changes, the masks must
 * be read again.
 */
#include "platform/linux/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <utility>

namespace tellwise::platform {

KeySym keysym_for(VirtualKey key) {
    const std::uint16_t code = code_of(key);
    // Relies on both sides running in the same order: 0x43 gives XK_a + 2, which is XK_c. The
    // lower-case symbol is the unshifted one.
    if (code >= 0x41 && code <= 0x5A) return XK_a + (code - 0x41);
    if (code >= 0x30 && code <= 0x39) return XK_0 + (code - 0x30);
    // The last code, 0x87, gives XK_F1 + 23, which is XK_F24.
    if (code >= 0x70 && code <= 0x87) return XK_F1 + (code - 0x70);
    if (code >= 0x60 && code <= 0x69) return XK_KP_0 + (code - 0x60);
    // Any 16-bit code can be cast to a VirtualKey, so codes without a case, such as 0x6C, do
    // arrive here and end as NoSymbol.
    switch (key) {
        case VirtualKey::BACK:
            return XK_BackSpace;
        case VirtualKey::TAB:
            return XK_Tab;
        case VirtualKey::RETURN:
            return XK_Return;
        case VirtualKey::SHIFT:
            return XK_Shift_L;
        case VirtualKey::CONTROL:
            return XK_Control_L;
        case VirtualKey::MENU:
            return XK_Alt_L;
        case VirtualKey::PAUSE:
            return XK_Pause;
        case VirtualKey::CAPITAL:
            return XK_Caps_Lock;
        case VirtualKey::ESCAPE:
            return XK_Escape;
        case VirtualKey::SPACE:
            return XK_space;
        case VirtualKey::PRIOR:
            return XK_Prior;
        case VirtualKey::NEXT:
            return XK_Next;
        case VirtualKey::END:
            return XK_End;
        case VirtualKey::HOME:
            return XK_Home;
        case VirtualKey::LEFT:
            return XK_Left;
        case VirtualKey::UP:
            return XK_Up;
        case VirtualKey::RIGHT:
            return XK_Right;
        case VirtualKey::DOWN:
            return XK_Down;
        case VirtualKey::SNAPSHOT:
            return XK_Print;
        case VirtualKey::INSERT:
            return XK_Insert;
        case VirtualKey::DEL:
            return XK_Delete;
        case VirtualKey::LWIN:
            return XK_Super_L;
        case VirtualKey::MULTIPLY:
            return XK_KP_Multiply;
        case VirtualKey::ADD:
            return XK_KP_Add;
        case VirtualKey::SUBTRACT:
            return XK_KP_Subtract;
        case VirtualKey::DECIMAL:
            return XK_KP_Decimal;
        case VirtualKey::DIVIDE:
            return XK_KP_Divide;
        case VirtualKey::NUMLOCK:
            return XK_Num_Lock;
        case VirtualKey::SCROLL:
            return XK_Scroll_Lock;
        case VirtualKey::OEM_1:
            return XK_semicolon;
        case VirtualKey::OEM_PLUS:
            return XK_equal;
        case VirtualKey::OEM_COMMA:
            return XK_comma;
        case VirtualKey::OEM_MINUS:
            return XK_minus;
        case VirtualKey::OEM_PERIOD:
            return XK_period;
        case VirtualKey::OEM_2:
            return XK_slash;
        case VirtualKey::OEM_3:
            return XK_grave;
        case VirtualKey::OEM_4:
            return XK_bracketleft;
        case VirtualKey::OEM_5:
            return XK_backslash;
        case VirtualKey::OEM_6:
            return XK_bracketright;
        case VirtualKey::OEM_7:
            return XK_apostrophe;
        default:
            return NoSymbol;
    }
}

// Control and Shift have fixed X bits; the other two come from this object. With the default
// masks, Ctrl+Alt gives 0x4 | 0x8 = 0xC. Unknown bits are dropped.
unsigned X11ModifierMasks::to_x(unsigned modifiers) const {
    unsigned x = 0;
    if (modifiers & MODIFIER_CTRL) x |= ControlMask;
    if (modifiers & MODIFIER_SHIFT) x |= ShiftMask;
    if (modifiers & MODIFIER_ALT) x |= alt;
    if (modifiers & MODIFIER_WIN) x |= win;
    return x;
}

X11ModifierMasks read_modifier_masks(Display* display) {
    X11ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    // Zero means "not found yet", which the defaults in `masks` could not express. The first bit
    // found is kept, so Alt on Mod1 wins over Meta on Mod4.
    unsigned alt = 0, win = 0;
    // Mod1..Mod5 only: Shift, Lock and Control are fixed.
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map is one flat array with max_keypermod slots per modifier: with 4 slots, Mod4
            // (index 6) starts at 24.
            const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
            // Unused slots hold keycode 0.
            if (!kc) continue;
            const KeySym sym = XkbKeycodeToKeysym(display, kc, 0, 0);
            // Mod1MapIndex is 3, so this gives 0x8, equal to Mod1Mask.
            const unsigned bit = 1u << mod;
            if (sym == XK_Num_Lock)
                masks.num_lock = bit;
            else if (sym == XK_Scroll_Lock)
                masks.scroll_lock = bit;
            else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                alt = alt ? alt : bit;
            else if (sym == XK_Super_L || sym == XK_Super_R)
                win = win ? win : bit;
        }
    }
    XFreeModifiermap(map);
    // A modifier found on no key keeps its default bit.
    if (alt) masks.alt = alt;
    if (win) masks.win = win;
    return masks;
}

}  // namespace tellwise::platform
