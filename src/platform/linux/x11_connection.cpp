#include "platform/linux/x11_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

// Last, and its min/max macros dropped: only the display's flags are needed.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tellwise::platform {

// The process-wide Xlib error handler, shared by every connection we open.
struct X11ErrorRouting {
    // Never destroyed: connections held by objects with static storage
    // duration close after other statics are gone.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<X11Connection*>& connections() {
        static auto* c = new std::vector<X11Connection*>;
        return *c;
    }
    static XErrorHandler& previous() {
        static XErrorHandler p = nullptr;
        return p;
    }
    static XIOErrorHandler& previous_io() {
        static XIOErrorHandler p = nullptr;
        return p;
    }

    static bool ours(Display* display) {
        const auto& list = connections();
        return std::any_of(list.begin(), list.end(), [&](X11Connection* c) { return c->display_ == display; });
    }

    // The default handler ends the process when a connection breaks. For our
    // connections, returning lets Xlib go on to the connection's own exit
    // handler, which only marks it lost.
    static int handle_io(Display* display) {
        XIOErrorHandler chain = nullptr;
        {
            std::lock_guard lock(mutex());
            if (ours(display)) return 0;
            chain = previous_io();
        }
        return chain ? chain(display) : 0;
    }

    static int handle(Display* display, XErrorEvent* event) {
        XErrorHandler chain = nullptr;
        {
            std::lock_guard lock(mutex());
            auto& list = connections();
            auto it = std::find_if(list.begin(), list.end(), [&](X11Connection* c) { return c->display_ == display; });
            if (it == list.end()) {
                chain = previous();
            } else {
                X11Connection& c = **it;
                // Errors outside a trap are expected ones (a window that went
                // away while we answered it) and are dropped.
                if (c.trapping_ && !c.trapped_ && event->serial >= c.trap_from_serial_) c.trapped_ = *event;
                return 0;
            }
        }
        return chain ? chain(display, event) : 0;
    }

    static void add(X11Connection* c) {
        std::lock_guard lock(mutex());
        if (connections().empty()) {
            previous() = XSetErrorHandler(&handle);
            previous_io() = XSetIOErrorHandler(&handle_io);
        }
        connections().push_back(c);
    }

    static void remove(X11Connection* c) {
        std::lock_guard lock(mutex());
        auto& list = connections();
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
        if (list.empty()) {
            // Put the previous handler back, unless someone replaced ours in
            // the meantime: then theirs stays (it chains to ours, which
            // still forwards to the previous one).
            XErrorHandler current = XSetErrorHandler(previous());
            if (current != &handle) XSetErrorHandler(current);
            XIOErrorHandler current_io = XSetIOErrorHandler(previous_io());
            if (current_io != &handle_io) XSetIOErrorHandler(current_io);
        }
    }
};

namespace {

void on_connection_lost(Display*, void* user_data) {
    static_cast<std::atomic<bool>*>(user_data)->store(true);
}

}  // namespace

X11Connection::X11Connection() {
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });

    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        error_ = "no X display (DISPLAY is not set)";
        return;
    }
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error_ = std::string("cannot open the X display \"") + name + "\"";
        return;
    }
    // Programs we start must not inherit the connection.
    const int fd = ConnectionNumber(display_);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    XSetIOErrorExitHandler(display_, &on_connection_lost, &lost_);
    X11ErrorRouting::add(this);
}

X11Connection::~X11Connection() {
    if (!display_) return;
    if (lost_) {
        // XCloseDisplay first frees the default GCs on the server and waits
        // for it; on a broken connection the display's lock is never given
        // back and that waits forever. Marked as already closing, it skips
        // all talk with the server and only frees the display and its
        // socket, so the GCs' memory is freed here, without XFreeGC's lock.
        for (int i = 0; i < ScreenCount(display_); ++i) {
            GC gc = DefaultGC(display_, i);
            if (!gc) continue;
            _XFreeExtData(gc->ext_data);
            Xfree(gc);
            ScreenOfDisplay(display_, i)->default_gc = nullptr;
        }
        display_->flags = display_->flags | XlibDisplayClosing;  // a volatile field
    }
    XCloseDisplay(display_);
    X11ErrorRouting::remove(this);
}

void X11Connection::begin_trap() {
    std::lock_guard lock(X11ErrorRouting::mutex());
    trapping_ = true;
    trap_from_serial_ = NextRequest(display_);
    trapped_.reset();
}

void X11Connection::end_trap() {
    std::lock_guard lock(X11ErrorRouting::mutex());
    trapping_ = false;
    trapped_.reset();
}

std::optional<int> X11Connection::trapped_code() {
    std::lock_guard lock(X11ErrorRouting::mutex());
    if (trapped_) return trapped_->error_code;
    return std::nullopt;
}

std::string X11Connection::error_text(int code) const {
    char text[256] = "";
    if (display_) XGetErrorText(display_, code, text, sizeof text);
    return text[0] ? std::string(text) : "X error " + std::to_string(code);
}

}  // namespace tellwise::platform
