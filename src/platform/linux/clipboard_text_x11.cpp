// The CLIPBOARD selection on X11.
//
// Owning the clipboard means answering every SelectionRequest for as long as
// we own it, so a thread with its own connection and a hidden window does
// that (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING, STRING, TEXT and the
// text/plain types; INCR for text larger than one request). Reading converts
// the selection into a property of that window and waits for the owner's
// answer, with a time-out, while still answering requests for our own text.
// When the process ends while we own the clipboard, a running clipboard
// manager is asked to keep the text (SAVE_TARGETS).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clipboard_text.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_event_thread.h"

namespace tellwise::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one step of a read.
constexpr auto READ_TIMEOUT = 1500ms;
// An incremental transfer the requestor stopped taking part in is dropped.
constexpr auto TRANSFER_TIMEOUT = 10s;
// How long a clipboard manager may take to save our text at exit.
constexpr auto MANAGER_TIMEOUT = 2s;

// A Latin-1 byte is its own code point, so bytes below 0x80 are copied and the others become two
// bytes: 0xE9 (é) gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Characters outside Latin-1 become '?', as the STRING type cannot hold them.
std::string utf8_to_latin1(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // The top bits of the lead byte give the length of the sequence. A byte that can't start
        // one, such as a stray 0x80, counts as length 1 and ends up as '?'.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is taken byte by byte; otherwise the loop over
        // k would read past the end.
        if (i + len > in.size()) len = 1;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For é, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9, which fits. The euro sign gives
        // 0x20AC, over 0xFF, so its three bytes become a single '?'.
        unsigned cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        out += (len == 1 && c < 0x80) || (len > 1 && cp <= 0xFF) ? static_cast<char>(cp) : '?';
        i += len;
    }
    return out;
}

// The public methods take mutex_, start the thread if needed and hand the work to it through
// call(). The X state (window, owned text, transfers) is touched only by code running on that
// thread, so it has no lock of its own.
class X11ClipboardText final : public ClipboardText {
public:
    // The callbacks given to thread_ use members declared after it, which are destroyed before it.
    // The thread therefore has to stop here, while they still exist.
    ~X11ClipboardText() override {
        std::lock_guard lock(mutex_);
        thread_.stop();
    }

    std::optional<std::string> get_text() override {
        std::lock_guard lock(mutex_);
        if (!start().empty()) return std::nullopt;
        // call() wraps the result in a second optional, empty when the work could not be run.
        // value_or folds both into one, so callers can't tell a lost connection from a clipboard
        // without text.
        return thread_.call([this] { return read_on_thread(); }).value_or(std::nullopt);
    }

    // Returns an empty string on success, else the error text. The text is copied once into a
    // shared constant string, which later transfers can hold on to without copying it again.
    std::string set_text(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (std::string error = start(); !error.empty()) return error;
        auto data = std::make_shared<const std::string>(text);
        return thread_.call([&] { return own_on_thread(data); }).value_or("the connection to the X server was lost");
    }

private:
    struct Atoms {
        Atom clipboard, targets, timestamp, multiple, utf8, text, plain_utf8, plain, incr, atom_pair, manager,
            save_targets, read_property, stamp_property;
    };

    // An answer too large for one request, sent in pieces as the requestor
    // deletes each one.
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        // Shared with owned_, so a transfer under way finishes with the text it began with, even
        // if the clipboard is lost or given new text meanwhile.
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        Clock::time_point deadline;
    };

    // (Re)starts the thread when it is not running.
    std::string start() {
        if (thread_.running()) return {};
        std::string error = thread_.start([this](XEvent& e) { on_event(e); }, [this] { on_shutdown(); });
        if (!error.empty()) return error;
        // Runs after every start, before any read or set, because a restarted thread has a new
        // connection and needs a new window_.
        thread_.call([this] { init_on_thread(); });
        return {};
    }

    void init_on_thread() {
        Display* d = thread_.display();
        const char* names[] = {"CLIPBOARD",
                               "TARGETS",
                               "TIMESTAMP",
                               "MULTIPLE",
                               "UTF8_STRING",
                               "TEXT",
                               "text/plain;charset=utf-8",
                               "text/plain",
                               "INCR",
                               "ATOM_PAIR",
                               "CLIPBOARD_MANAGER",
                               "SAVE_TARGETS",
                               "TELLWISE_SELECTION",
                               "TELLWISE_TIMESTAMP"};
        Atom a[std::size(names)];
        XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
        // Filled by position: the order of names above must match the order of the fields in
        // Atoms, so a new atom has to be added at the same place in both.
        atoms_ = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13]};
        XSetWindowAttributes attributes{};
        // Without this mask the window would get no PropertyNotify, and both server_time() and
        // incremental reads would run into their time-outs.
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);
        const long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        // The limit is in units of 4 bytes, and 1024 bytes are left for the request itself. With
        // 65535 units a piece holds 262140 - 1024 = 261116 bytes; larger limits are capped at
        // 262144.
        chunk_ = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 1024, 256 * 1024);
        owned_.reset();
        transfers_.clear();
        XFlush(d);
    }

    // A server time stamp, from the PropertyNotify of an empty append.
    std::optional<Time> server_time() {
        Display* d = thread_.display();
        unsigned char nothing = 0;
        // Adding zero bytes leaves the property's content alone but still raises the event. A real
        // time is needed, not CurrentTime, because answer_request() compares request times with
        // it.
        XChangeProperty(d, window_, atoms_.stamp_property, XA_STRING, 8, PropModeAppend, &nothing, 0);
        auto event = thread_.wait_for_event(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == atoms_.stamp_property;
            },
            READ_TIMEOUT);
        if (!event) return std::nullopt;
        return event->xproperty.time;
    }

    std::string own_on_thread(std::shared_ptr<const std::string> data) {
        Display* d = thread_.display();
        auto time = server_time();
        if (!time) return "the X server did not answer";
        XSetSelectionOwner(d, atoms_.clipboard, window_, *time);
        // XSetSelectionOwner reports no refusal, for example when another client took the
        // selection with a later time, so the owner is read back. owned_ and owned_since_ change
        // only after this check; on failure they keep their old values.
        if (XGetSelectionOwner(d, atoms_.clipboard) != window_) return "the X server did not give us the clipboard";
        owned_ = std::move(data);
        owned_since_ = *time;
        return {};
    }

    std::optional<std::string> read_on_thread() {
        Display* d = thread_.display();
        const Window owner = XGetSelectionOwner(d, atoms_.clipboard);
        if (owner == window_ && owned_) return *owned_;  // our own text: from memory
        if (owner != window_) owned_.reset();            // taken from us; the notice is on its way
        if (owner == None) return std::nullopt;
        bool timed_out = false;
        if (auto text = convert(atoms_.utf8, timed_out)) return text;
        // STRING is tried only when the owner answered but gave no usable UTF-8. An owner that
        // stays silent thus costs one READ_TIMEOUT of 1.5 s, not two.
        if (timed_out) return std::nullopt;
        return convert(XA_STRING, timed_out);
    }

    // Asks the owner for the clipboard as `target`; text in UTF-8 or nothing.
    std::optional<std::string> convert(Atom target, bool& timed_out) {
        Display* d = thread_.display();
        // Clears what an earlier read that timed out may have left, so that old data can't be
        // taken for this answer.
        XDeleteProperty(d, window_, atoms_.read_property);
        XConvertSelection(d, atoms_.clipboard, target, atoms_.read_property, window_, CurrentTime);
        auto notify = thread_.wait_for_event(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == atoms_.clipboard;
            },
            READ_TIMEOUT);
        if (!notify) {
            timed_out = true;
            return std::nullopt;
        }
        // The owner's way of refusing the target. timed_out stays false, which lets
        // read_on_thread() go on to the next target.
        if (notify->xselection.property == None) return std::nullopt;

        Atom type = None;
        std::string data;
        if (!read_property(type, data)) return std::nullopt;
        if (type == atoms_.incr) {
            // The owner sends pieces, each after we delete the last one; an
            // empty piece ends it.
            data.clear();
            for (;;) {
                // Only new values count, as our own deletions raise PropertyNotify too. The
                // time-out applies to each piece, so a long transfer may take much longer in total
                // as long as pieces keep coming.
                auto piece_ready = thread_.wait_for_event(
                    [&](const XEvent& e) {
                        return e.type == PropertyNotify && e.xproperty.window == window_ &&
                               e.xproperty.atom == atoms_.read_property && e.xproperty.state == PropertyNewValue;
                    },
                    READ_TIMEOUT);
                if (!piece_ready) {
                    timed_out = true;
                    return std::nullopt;
                }
                std::string piece;
                // This also replaces INCR in type with the type of the piece; the checks after the
                // loop use the type of the last, empty one.
                if (!read_property(type, piece)) return std::nullopt;
                if (piece.empty()) break;
                data += piece;
            }
        }
        if (type == XA_STRING) return latin1_to_utf8(data);
        if (type == atoms_.utf8 || type == atoms_.plain_utf8) return data;
        return std::nullopt;
    }

    // Reads and deletes our read property (8-bit data only).
    bool read_property(Atom& type, std::string& out) {
        Display* d = thread_.display();
        out.clear();
        long offset = 0;
        for (;;) {
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* bytes = nullptr;
            // Offsets and lengths count 4-byte units, so one call fetches up to 1 MiB. A 3 MiB
            // property is read at offsets 0, 262144 and 524288, and the third call leaves after at
            // 0.
            const long piece_words = 256 * 1024;
            if (XGetWindowProperty(d, window_, atoms_.read_property, offset, piece_words, False, AnyPropertyType, &type,
                                   &format, &count, &after, &bytes) != Success)
                return false;
            if (type == atoms_.incr) {
                XFree(bytes);
                XDeleteProperty(d, window_, atoms_.read_property);  // starts the transfer
                XFlush(d);
                return true;
            }
            // A missing property has type None and fails here. An existing one with no bytes
            // passes and gives an empty string, which convert() takes as the end of an incremental
            // transfer.
            const bool usable = format == 8 && type != None;
            if (usable) out.append(reinterpret_cast<const char*>(bytes), count);
            if (bytes) XFree(bytes);
            if (!usable) {
                XDeleteProperty(d, window_, atoms_.read_property);
                return false;
            }
            if (after == 0) break;
            offset += static_cast<long>(count / 4);
        }
        // Deleted only once everything has been read. In an incremental transfer this deletion is
        // also the signal for the owner to send the next piece.
        XDeleteProperty(d, window_, atoms_.read_property);
        XFlush(d);
        return true;
    }

    void on_event(XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                answer_request(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.window == window_ && event.xselectionclear.selection == atoms_.clipboard)
                    owned_.reset();
                break;
            case PropertyNotify:
                // A deletion by the requestor means it has taken the last piece. Our own writes
                // raise PropertyNewValue, which must not advance the transfer.
                if (event.xproperty.state == PropertyDelete)
                    continue_transfer(event.xproperty.window, event.xproperty.atom);
                break;
            default:
                break;
        }
    }

    // Sends a reply in every case. Its property stays None unless the data was written, so a
    // requestor we can't serve is told so and need not wait for a time-out.
    void answer_request(const XSelectionRequestEvent& request) {
        Display* d = thread_.display();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Very old clients name no property: the target then serves as one.
        const Atom property = request.property != None ? request.property : request.target;
        // A request stamped before owned_since_ was meant for what the clipboard held earlier, so
        // it is refused. CurrentTime carries no such information and is accepted.
        const bool ours = request.selection == atoms_.clipboard && owned_ && request.owner == window_ &&
                          (request.time == CurrentTime || request.time >= owned_since_);
        if (ours) {
            if (request.target == atoms_.multiple) {
                // The fallback to the target name is of no use here, since the property must
                // already hold the list of pairs.
                if (request.property != None && answer_multiple(request.requestor, request.property))
                    reply.property = request.property;
            } else if (answer(request.requestor, property, request.target)) {
                reply.property = property;
            }
        }
        // Sent after the property is written, so the data is in place when the requestor sees the
        // notice.
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; the
    // pairs we cannot answer get None as their property.
    bool answer_multiple(Window requestor, Atom property) {
        Display* d = thread_.display();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        bool failed = false;
        {
            // The window belongs to another client and may vanish at any moment, so errors from
            // this read are trapped.
            X11ErrorTrap trap(thread_.connection());
            failed = XGetWindowProperty(d, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                        &after, &bytes) != Success;
            // sync() stands first so that it runs even when the read has already failed.
            failed = trap.sync().has_value() || failed || format != 32;
        }
        if (failed) {
            if (bytes) XFree(bytes);
            return false;
        }
        // Xlib hands out 32-bit items as longs, the size of an Atom, hence the cast. The mask
        // drops an unpaired last item: a count of 5 gives 4.
        std::vector<Atom> pairs(reinterpret_cast<Atom*>(bytes), reinterpret_cast<Atom*>(bytes) + (count & ~1ul));
        XFree(bytes);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (pairs[i] == atoms_.multiple || pairs[i + 1] == None || !answer(requestor, pairs[i + 1], pairs[i]))
                pairs[i + 1] = None;
        }
        // The list goes back with its original type, so the requestor can see which pairs became
        // None.
        XChangeProperty(d, requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        return true;
    }

    // Writes the answer for one target, or returns false when the target isn't supported. owned_
    // must be set; answer_request() checks that before coming here, directly or through MULTIPLE.
    bool answer(Window requestor, Atom property, Atom target) {
        Display* d = thread_.display();
        if (target == atoms_.targets) {
            Atom list[] = {atoms_.targets,    atoms_.timestamp, atoms_.multiple, atoms_.utf8,
                           atoms_.plain_utf8, XA_STRING,        atoms_.text,     atoms_.plain};
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), static_cast<int>(std::size(list)));
            return true;
        }
        if (target == atoms_.timestamp) {
            // Xlib expects format 32 data as an array of long, even where long has 64 bits.
            long time = static_cast<long>(owned_since_);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            return true;
        }
        // TEXT leaves the encoding to the owner, so the property is marked with the type really
        // sent, UTF8_STRING.
        if (target == atoms_.utf8 || target == atoms_.text) return send(requestor, property, atoms_.utf8, owned_);
        if (target == atoms_.plain_utf8) return send(requestor, property, atoms_.plain_utf8, owned_);
        if (target == XA_STRING || target == atoms_.plain)
            return send(requestor, property, target, std::make_shared<const std::string>(utf8_to_latin1(*owned_)));
        return false;
    }

    bool send(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
        Display* d = thread_.display();
        if (data->size() <= chunk_) {
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
            return true;
        }
        // Must come before XSelectInput below: finishing the last stale transfer to this same
        // requestor clears our event mask on its window.
        drop_stale_transfers();
        X11ErrorTrap trap(thread_.connection());
        // Selected before INCR is announced, or the requestor's first deletion could go unnoticed
        // and the transfer would never begin.
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = static_cast<long>(data->size());
        XChangeProperty(d, requestor, property, atoms_.incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        if (trap.sync()) return false;  // the requestor has gone
        transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now() + TRANSFER_TIMEOUT});
        return true;
    }

    // Sends the next piece each time the requestor deletes the last. With pieces of 262144 bytes,
    // a text of 600000 goes out as 262144, 262144, 75712 and then 0 bytes. Deletions that match no
    // transfer, such as those on our own window, are ignored.
    void continue_transfer(Window window, Atom property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(),
                               [&](const Transfer& t) { return t.requestor == window && t.property == property; });
        if (it == transfers_.end()) return;
        Display* d = thread_.display();
        const std::size_t n = std::min(chunk_, it->data->size() - it->offset);
        X11ErrorTrap trap(thread_.connection());
        XChangeProperty(d, window, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
        it->offset += n;
        it->deadline = Clock::now() + TRANSFER_TIMEOUT;
        const bool failed = trap.sync().has_value();
        if (n == 0 || failed) finish_transfer(it);  // the empty piece ends it
    }

    void finish_transfer(std::vector<Transfer>::iterator it) {
        // Copied first, because erase() makes the iterator invalid.
        const Window requestor = it->requestor;
        transfers_.erase(it);
        const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const Transfer& t) { return t.requestor == requestor; });
        // Our event mask on a window serves all transfers to it, and MULTIPLE can start several,
        // so it is cleared only with the last one.
        if (!more) {
            X11ErrorTrap trap(thread_.connection());
            XSelectInput(thread_.display(), requestor, NoEventMask);
            trap.sync();
        }
    }

    void drop_stale_transfers() {
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->deadline < now) {
                finish_transfer(it);
                // The erase in finish_transfer() invalidates iterators, so the scan starts again.
                // It still ends, as each restart leaves one transfer fewer.
                it = transfers_.begin();
            } else {
                ++it;
            }
        }
    }

    // At exit: a clipboard manager may keep our text alive after we are gone.
    void on_shutdown() {
        Display* d = thread_.display();
        if (owned_ && XGetSelectionOwner(d, atoms_.clipboard) == window_ &&
            XGetSelectionOwner(d, atoms_.manager) != None) {
            // The property named in the SAVE_TARGETS request tells the manager which forms of the
            // text to fetch from us before we go.
            Atom wanted[] = {atoms_.utf8, XA_STRING};
            XChangeProperty(d, window_, atoms_.read_property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(wanted), static_cast<int>(std::size(wanted)));
            XConvertSelection(d, atoms_.manager, atoms_.save_targets, atoms_.read_property, window_, owned_since_);
            thread_.wait_for_event(
                [&](const XEvent& e) {
                    return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                           e.xselection.selection == atoms_.manager;
                },
                MANAGER_TIMEOUT);
        }
        // Comes after the wait, because destroying the window gives up the clipboard and the
        // manager could no longer fetch the text.
        XDestroyWindow(d, window_);
        XSync(d, False);
    }

    std::mutex mutex_;  // serialises callers
    X11EventThread thread_;
    // Used on the thread only.
    Atoms atoms_{};
    Window window_ = None;
    std::size_t chunk_ = 0;
    std::shared_ptr<const std::string> owned_;  // our text while we own the clipboard
    // Set together with owned_. It is the time reported for TIMESTAMP and the lower limit for
    // request times.
    Time owned_since_ = CurrentTime;
    std::vector<Transfer> transfers_;
};

}  // namespace

std::unique_ptr<ClipboardText> create_clipboard_text() {
    return std::make_unique<X11ClipboardText>();
}

namespace {

std::unique_ptr<ClipboardText>& process_clipboard() {
    static std::unique_ptr<ClipboardText> instance = create_clipboard_text();
    return instance;
}

}  // namespace

ClipboardText& clipboard_text() {
    return *process_clipboard();
}

void hand_over_clipboard_at_exit() {
    process_clipboard().reset();
}

}  // namespace tellwise::platform
