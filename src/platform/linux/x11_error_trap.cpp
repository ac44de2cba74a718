/*
 * Ties a connection's trap to an object's life; sync() turns a lost connection into
 * BadImplementation, so callers see an error rather than success.
 */
#include "platform/linux/x11_error_trap.h"

namespace tellwise::platform {

X11ErrorTrap::X11ErrorTrap(X11Connection& connection) : connection_(connection) {
    connection_.begin_trap();
}

X11ErrorTrap::~X11ErrorTrap() {
    connection_.end_trap();
}

std::optional<int> X11ErrorTrap::sync() {
    if (!connection_.lost()) XSync(connection_.display(), False);
    if (connection_.lost()) return BadImplementation;
    return connection_.trapped_code();
}

}  // namespace tellwise::platform
