#pragma once
// Virtual keys and modifiers in X11 terms.
#include <X11/Xlib.h>

#include "platform/key_combination.h"
#include "platform/virtual_key.h"

namespace tellwise::platform {

// The key symbol of a virtual key (the unshifted symbol of a US layout for
// letters and punctuation), or NoSymbol when there is none.
KeySym keysym_for(VirtualKey key);

// Which X modifier bits the modifier keys set on this server. Alt and the
// Windows key sit on different ModN bits depending on the keyboard map.
struct X11ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned win = Mod4Mask;
    unsigned num_lock = 0;
    unsigned scroll_lock = 0;

    // The X state bits of KeyModifier bits.
    unsigned to_x(unsigned modifiers) const;
    // The lock bits a hotkey must not care about.
    unsigned locks() const { return LockMask | num_lock | scroll_lock; }
};

X11ModifierMasks read_modifier_masks(Display* display);

}  // namespace tellwise::platform
