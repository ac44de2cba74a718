#pragma once
// Whether this process can show windows at all: a toolkit that starts
// without one ends the process, so a front end asks first.
namespace tellwise::platform {

// Linux: an X11 or Wayland display is named in the environment. Windows:
// always (there is always a desktop).
bool has_graphical_session();

}  // namespace tellwise::platform
