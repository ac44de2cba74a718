/*
 * Reports a graphical session when DISPLAY or WAYLAND_DISPLAY is set and not empty, without trying
 * to connect.
 */
#include "platform/desktop_session.h"

#include <cstdlib>
#include <initializer_list>

namespace tellwise::platform {

bool has_graphical_session() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace tellwise::platform
