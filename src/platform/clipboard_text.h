#pragma once
// Text on the system clipboard, in UTF-8.
//
// On X11 the clipboard is a conversation: whoever set the text must answer
// every application that asks for it, for as long as it owns the clipboard.
// The implementation does that from its own thread, so the text stays
// available while the process runs, and it answers its own reads from memory.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tellwise::platform {

class ClipboardText {
public:
    virtual ~ClipboardText() = default;

    // The clipboard's text. Absent when the clipboard is empty, holds no
    // text, or cannot be read (its owner does not answer in time).
    virtual std::optional<std::string> get_text() = 0;

    // Puts the text on the clipboard. Returns an empty string when it is
    // there, else why not.
    virtual std::string set_text(std::string_view text) = 0;
};

std::unique_ptr<ClipboardText> create_clipboard_text();

// The clipboard of the process, created on first use. Keep to this one in
// application code: two owners in one process would take the clipboard from
// each other.
ClipboardText& clipboard_text();
// For a process that ends with _exit (no static destructors run): offers
// the text we own to a clipboard manager, so it outlives us, and ends the
// process's clipboard. Nothing may use clipboard_text() afterwards.
void hand_over_clipboard_at_exit();

}  // namespace tellwise::platform
