#pragma once
// Catches the X errors caused by the requests made on a connection during
// the trap's life. Errors are asynchronous: call sync() (an XSync) before
// asking. One trap per connection at a time.
//
//   X11ErrorTrap trap(connection);
//   XGrabKey(...);
//   if (auto code = trap.sync()) ... // *code == BadAccess
#include <X11/Xlib.h>

#include <optional>

#include "platform/linux/x11_connection.h"

namespace tellwise::platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(X11Connection& connection);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request so far and returns
    // the code of the first error among the trapped ones, if any.
    std::optional<int> sync();

private:
    X11Connection& connection_;
};

}  // namespace tellwise::platform
