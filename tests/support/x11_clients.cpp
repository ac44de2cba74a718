/*
 * Lets tests act through a second X client by running the tw_x11_text_field helper and parsing the
 * lines it prints. Questions about the clipboard or a selection start a helper that answers and
 * exits, while the clipboard owner and the text field keep one running and watch its growing
 * output for marker lines. Clipboard text crosses the process boundary as hex. The text field
 * rescans the output on each call and remembers only how many pastes it has handed out.
 */
#include "support/x11_clients.h"

#include <thread>

namespace tellwise::test {
namespace {

std::string field_program() {
    return helper_program("tw_x11_text_field").string();
}

// Reads what the child wrote within `wait` (the text waited for never appears).
void read_more(ChildProcess& process, std::chrono::milliseconds wait) {
    process.wait_for_output("\x01", wait);
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xE9 becomes "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // An odd last digit is dropped, so "4a4" gives "J"; a pair that does not start with a hex
    // digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::optional<std::string> read_clipboard_externally(const std::string& target, std::string* type) {
    ProcessResult r = run_process({field_program(), "--print", target}, {}, std::chrono::seconds(20));
    for (const auto& line : split_lines(r.out)) {
        if (line.rfind("CLIPBOARD ", 0) != 0) continue;
        const std::string rest = line.substr(10);
        // "CLIPBOARD 4869 UTF8_STRING" yields "Hi" with its type. Empty text leaves the space at
        // index 0 and returns a present, empty string, while CLIPBOARD-NONE fails the prefix test
        // and ends as absent.
        const auto space = rest.find(' ');
        if (type) *type = space == std::string::npos ? "" : rest.substr(space + 1);
        return from_hex(rest.substr(0, space));
    }
    return std::nullopt;
}

std::vector<std::string> clipboard_targets_externally() {
    ProcessResult r = run_process({field_program(), "--print", "TARGETS"}, {}, std::chrono::seconds(20));
    std::vector<std::string> names;
    for (const auto& line : split_lines(r.out)) {
        if (line.rfind("ATOMS ", 0) != 0) continue;
        std::string list = line.substr(6);
        std::size_t start = 0;
        // The bound includes size() so that the last name is taken too; an empty list yields one
        // empty name.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            names.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return names;
}

ExternalClipboardOwner::ExternalClipboardOwner(const std::string& text, bool mute) {
    std::vector<std::string> argv{field_program()};
    if (mute)
        argv.push_back("--own-mute");
    else
        argv.insert(argv.end(), {"--own", to_hex(text)});
    process_ = std::make_unique<ChildProcess>(argv);
    owned_ = process_->wait_for_output("OWNED\n", std::chrono::seconds(30));
}

bool ExternalClipboardOwner::lost(std::chrono::milliseconds timeout) {
    return process_->wait_for_output("LOST\n", timeout);
}

// The constructor waits for OWNED, so any earlier owner has been displaced before this one goes.
void empty_clipboard() {
    // The server clears the owner when the owning client goes away.
    ExternalClipboardOwner owner("");
}

bool wait_for_selection_owner(const std::string& name, std::chrono::milliseconds timeout) {
    // Each try runs a new helper, so a slow one can overrun the time-out.
    return wait_until(
        [&] {
            const ProcessResult r = run_process({field_program(), "--owner", name}, {}, std::chrono::seconds(20));
            return r.out.rfind("OWNER ", 0) == 0;
        },
        timeout, std::chrono::milliseconds(100));
}

ExternalTextField::ExternalTextField() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{field_program()});
    // The helper asks for the focus before READY; keys sent earlier could miss the window.
    ready_ = process_->wait_for_output("READY\n", std::chrono::seconds(30));
}

std::vector<std::string> ExternalTextField::lines_with(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : split_lines(process_->output()))
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

std::optional<std::string> ExternalTextField::next_paste(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<std::string> pastes;
        for (const auto& line : split_lines(process_->output())) {
            if (line.rfind("PASTE ", 0) == 0)
                pastes.push_back(from_hex(line.substr(6)));
            else if (line == "PASTE-NONE")
                pastes.push_back("<nothing>");
        }
        // Pastes that arrived together are returned one per call, without waiting. A failed paste
        // also takes a place, which keeps the order intact.
        if (pastes.size() > pastes_taken_) return pastes[pastes_taken_++];
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_more(*process_, std::chrono::milliseconds(50));
    }
}

std::vector<std::string> ExternalTextField::keys(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto keys = lines_with("KEY ");
        // Nothing is consumed: `count` includes keys returned by earlier calls, and the result may
        // hold more, or fewer after the time-out.
        if (keys.size() >= count || std::chrono::steady_clock::now() >= deadline) return keys;
        read_more(*process_, std::chrono::milliseconds(50));
    }
}

}  // namespace tellwise::test
