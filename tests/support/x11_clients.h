#pragma once
// Other applications on the test display, played by tw_x11_text_field.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace tellwise::test {

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// What another application gets when it asks for the clipboard as `target`.
// Absent when the clipboard gave nothing. `type` receives the answer's type.
std::optional<std::string> read_clipboard_externally(const std::string& target = "UTF8_STRING",
                                                     std::string* type = nullptr);

// The targets the clipboard's owner offers, as another application sees them.
std::vector<std::string> clipboard_targets_externally();

// Another application that owns the clipboard with `text` (or, when mute,
// owns it and never answers) until destroyed.
class ExternalClipboardOwner {
public:
    explicit ExternalClipboardOwner(const std::string& text, bool mute = false);
    bool owned() const { return owned_; }
    // True once it has seen someone else take the clipboard.
    bool lost(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

private:
    std::unique_ptr<ChildProcess> process_;
    bool owned_ = false;
};

// Leaves the clipboard without an owner.
void empty_clipboard();

// True once some client owns the selection `name` (a tray host's
// "_NET_SYSTEM_TRAY_S0", say), false if none does within the time-out.
bool wait_for_selection_owner(const std::string& name, std::chrono::milliseconds timeout);

// A focused text field in another application: reports keys and pastes.
class ExternalTextField {
public:
    ExternalTextField();
    bool ready() const { return ready_; }
    // The text of the next paste (in order of arrival), absent after the time-out.
    std::optional<std::string> next_paste(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
    // Names of the keys pressed so far ("Return", "v", ...), after waiting
    // until at least `count` have arrived or the time-out.
    std::vector<std::string> keys(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

private:
    std::vector<std::string> lines_with(const std::string& prefix);
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
    std::size_t pastes_taken_ = 0;
};

}  // namespace tellwise::test
