// tw_x11_text_field: a small X11 client in a process of its own, standing in
// for "another application" in the clipboard, paste and key tests.
//
//   tw_x11_text_field                  a focused window; prints "READY", then
//                                      "KEY <keysym>" for every key pressed and,
//                                      on Ctrl+V, what the clipboard gave:
//                                      "PASTE <hex of the UTF-8 text>" or "PASTE-NONE"
//   tw_x11_text_field --own <hex>      owns CLIPBOARD with that text (TARGETS,
//                                      UTF8_STRING, STRING); prints "OWNED", and
//                                      "LOST" when another client takes it
//   tw_x11_text_field --own-mute       owns CLIPBOARD and never answers (a hung
//                                      application); prints "OWNED"
//   tw_x11_text_field --manager        a clipboard manager: prints "MANAGING", and
//                                      "SAVED <hex>" once an owner leaving asked it
//                                      to keep the clipboard's text
//   tw_x11_text_field --print [TARGET] prints "CLIPBOARD <hex> <type>" (for a
//                                      list of atoms "ATOMS <name>,<name>...") or
//                                      "CLIPBOARD-NONE" and exits
//   tw_x11_text_field --owner NAME     prints "OWNER <window>" or "OWNER-NONE" for
//                                      the selection NAME (e.g. a tray's
//                                      _NET_SYSTEM_TRAY_S0) and exits
// Texts travel as hex so any bytes survive the command line and the output.
// Reading handles INCR transfers. Every mode gives up after 60 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

Display* dpy = nullptr;
Window win = 0;
Atom CLIPBOARD, UTF8_STRING, TARGETS, INCR, PROPERTY;

std::string to_hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Next event accepted by `wanted`, others dropped; nothing after `ms`.
std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (wanted(e)) return e;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

bool read_property(std::string& data, Atom& type) {
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(dpy, win, PROPERTY, 0, 64 * 1024 * 1024, True, AnyPropertyType, &type, &format, &n, &after,
                           &bytes) != Success)
        return false;
    // Xlib hands 32-bit items over as C longs.
    const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    data.assign(reinterpret_cast<char*>(bytes), bytes ? n * item : 0);
    if (bytes) XFree(bytes);
    return true;
}

std::optional<std::string> read_clipboard(Atom target, Time time, std::string* type_name = nullptr) {
    XConvertSelection(dpy, CLIPBOARD, target, PROPERTY, win, time);
    auto notify = wait_for([](const XEvent& e) { return e.type == SelectionNotify; }, 5000);
    if (!notify || notify->xselection.property == None) return std::nullopt;
    std::string data;
    Atom type = None;
    if (!read_property(data, type)) return std::nullopt;
    if (type == INCR) {
        data.clear();
        for (;;) {
            auto ready = wait_for(
                [](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.atom == PROPERTY &&
                           e.xproperty.state == PropertyNewValue;
                },
                5000);
            if (!ready) return std::nullopt;
            std::string piece;
            if (!read_property(piece, type)) return std::nullopt;
            if (piece.empty()) break;
            data += piece;
        }
    }
    if (type_name) {
        char* name = XGetAtomName(dpy, type);
        *type_name = name ? name : "None";
        if (name) XFree(name);
    }
    return data;
}

// Tells the requestor where its answer is (None: refused).
void reply(const XSelectionRequestEvent& r, Atom property) {
    XSelectionEvent e{};
    e.type = SelectionNotify;
    e.requestor = r.requestor;
    e.selection = r.selection;
    e.target = r.target;
    e.time = r.time;
    e.property = property;
    XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&e));
    XFlush(dpy);
}

int field() {
    XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
    XMapWindow(dpy, win);
    wait_for([](const XEvent& e) { return e.type == MapNotify; }, 10000);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    wait_for([](const XEvent& e) { return e.type == FocusIn; }, 10000);
    say("READY");
    for (;;) {
        auto key = wait_for([](const XEvent& e) { return e.type == KeyPress; }, 60000);
        if (!key) return 0;
        const KeySym sym = XLookupKeysym(&key->xkey, 0);
        const char* name = XKeysymToString(sym);
        say(std::string("KEY ") + (name ? name : "?"));
        if (sym == XK_v && (key->xkey.state & ControlMask)) {
            auto text = read_clipboard(UTF8_STRING, key->xkey.time);
            say(text ? "PASTE " + to_hex(*text) : "PASTE-NONE");
        }
    }
}

int own(const std::string& text) {
    XSelectInput(dpy, win, PropertyChangeMask);
    XSetSelectionOwner(dpy, CLIPBOARD, win, CurrentTime);
    if (XGetSelectionOwner(dpy, CLIPBOARD) != win) return 1;
    say("OWNED");
    for (;;) {
        auto e =
            wait_for([](const XEvent& e) { return e.type == SelectionRequest || e.type == SelectionClear; }, 60000);
        if (!e) return 0;
        if (e->type == SelectionClear) {
            say("LOST");
            continue;
        }
        const XSelectionRequestEvent& r = e->xselectionrequest;
        Atom answered = None;
        if (r.target == TARGETS) {
            Atom list[] = {TARGETS, UTF8_STRING, XA_STRING};
            XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 3);
            answered = r.property;
        } else if (r.target == UTF8_STRING || r.target == XA_STRING) {
            XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            answered = r.property;
        }
        reply(r, answered);
    }
}

int print(const char* target_name) {
    XSelectInput(dpy, win, PropertyChangeMask);
    std::string type;
    auto data = read_clipboard(XInternAtom(dpy, target_name, False), CurrentTime, &type);
    if (data && type == "ATOM") {
        // A list of atoms (as C longs): print their names.
        std::string names;
        for (std::size_t i = 0; i + sizeof(long) <= data->size(); i += sizeof(long)) {
            long atom = 0;
            std::memcpy(&atom, data->data() + i, sizeof atom);
            char* name = XGetAtomName(dpy, static_cast<Atom>(atom));
            names += std::string(names.empty() ? "" : ",") + (name ? name : "?");
            if (name) XFree(name);
        }
        say("ATOMS " + names);
        return 0;
    }
    say(data ? "CLIPBOARD " + to_hex(*data) + " " + type : "CLIPBOARD-NONE");
    return 0;
}

// A clipboard manager: on SAVE_TARGETS it copies the clipboard's text and
// then serves it itself once the owner has gone.
int manager() {
    const Atom MANAGER = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
    const Atom SAVE_TARGETS = XInternAtom(dpy, "SAVE_TARGETS", False);
    XSelectInput(dpy, win, PropertyChangeMask);
    XSetSelectionOwner(dpy, MANAGER, win, CurrentTime);
    if (XGetSelectionOwner(dpy, MANAGER) != win) return 1;
    say("MANAGING");
    auto request = wait_for(
        [&](const XEvent& e) { return e.type == SelectionRequest && e.xselectionrequest.target == SAVE_TARGETS; },
        60000);
    if (!request) return 0;
    const XSelectionRequestEvent r = request->xselectionrequest;
    auto text = read_clipboard(UTF8_STRING, r.time);
    reply(r, text ? r.property : None);
    say(text ? "SAVED " + to_hex(*text) : "SAVED-NONE");
    return 0;
}

// Owns the clipboard and never answers: an application that hangs.
int own_mute() {
    XSetSelectionOwner(dpy, CLIPBOARD, win, CurrentTime);
    if (XGetSelectionOwner(dpy, CLIPBOARD) != win) return 1;
    say("OWNED");
    wait_for([](const XEvent&) { return false; }, 60000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(60);
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    CLIPBOARD = XInternAtom(dpy, "CLIPBOARD", False);
    UTF8_STRING = XInternAtom(dpy, "UTF8_STRING", False);
    TARGETS = XInternAtom(dpy, "TARGETS", False);
    INCR = XInternAtom(dpy, "INCR", False);
    PROPERTY = XInternAtom(dpy, "TW_TEXT_FIELD", False);
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 300, 40, 1, BlackPixel(dpy, 0), WhitePixel(dpy, 0));
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--own" && argc > 2) return own(from_hex(argv[2]));
    if (mode == "--own-mute") return own_mute();
    if (mode == "--manager") return manager();
    if (mode == "--print") return print(argc > 2 ? argv[2] : "UTF8_STRING");
    if (mode == "--owner" && argc > 2) {
        const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, argv[2], False));
        say(owner ? "OWNER " + std::to_string(owner) : std::string("OWNER-NONE"));
        return 0;
    }
    return field();
}
