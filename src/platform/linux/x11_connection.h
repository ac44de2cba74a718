#pragma once
// One connection to the X server, used by one thread at a time.
//
// Xlib reports protocol errors through a single process-wide handler whose
// default ends the process. Our connections route their errors to
// themselves instead (see X11ErrorTrap), and errors of every other
// connection in the process go on to whatever handler was there before us.
// A lost server connection marks the connection lost() instead of ending the
// process.
#include <X11/Xlib.h>

#include <atomic>
#include <optional>
#include <string>

namespace tellwise::platform {

class X11Connection {
public:
    // Opens the display named by DISPLAY. On failure display() is null and
    // error() says why.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    bool ok() const { return display_ != nullptr && !lost(); }
    bool lost() const { return lost_.load(); }
    const std::string& error() const { return error_; }

    // The text of an X error code ("BadAccess (attempt to access private resource denied)").
    std::string error_text(int code) const;

private:
    friend class X11ErrorTrap;
    friend struct X11ErrorRouting;

    void begin_trap();
    void end_trap();
    std::optional<int> trapped_code();

    Display* display_ = nullptr;
    std::string error_;
    std::atomic<bool> lost_{false};
    // Written by the error handler, which runs on the thread using the
    // connection (Xlib calls it from inside the failing call or XSync).
    unsigned long trap_from_serial_ = 0;
    bool trapping_ = false;
    std::optional<XErrorEvent> trapped_;
};

}  // namespace tellwise::platform
