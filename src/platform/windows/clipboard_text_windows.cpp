// Clipboard text on Windows (CF_UNICODETEXT).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clipboard_text.h"
#include "platform/windows/win32_text.h"

namespace tellwise::platform {
namespace {

// Another program may hold the clipboard open for a moment.
constexpr int OPEN_ATTEMPTS = 20;
// Each failed attempt is followed by this pause, so with 20 attempts a caller blocks for at least
// about 200 ms before giving up.
constexpr auto OPEN_RETRY_PAUSE = std::chrono::milliseconds(10);

// Holds the clipboard open for the lifetime of the object. Opening can fail after all attempts, so
// check open() before touching the clipboard; error() then gives the reason of the last failed
// attempt.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner) {
        for (int i = 0; i < OPEN_ATTEMPTS && !open_; ++i) {
            open_ = OpenClipboard(owner) != 0;
            if (!open_) {
                // Saved before the sleep, because later system calls may overwrite the thread's
                // last error.
                error_ = GetLastError();
                std::this_thread::sleep_for(OPEN_RETRY_PAUSE);
            }
        }
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }
    DWORD error() const { return error_; }

private:
    bool open_ = false;
    DWORD error_ = 0;
};

// A message-only window to own what we put on the clipboard: with no owner,
// EmptyClipboard leaves SetClipboardData nothing to attach the data to.
class OwnerWindow {
public:
    OwnerWindow()
        : hwnd_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr)) {}
    ~OwnerWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_;
};

// Each call opens and closes the clipboard itself, so nothing stays held between calls. The mutex
// keeps two threads using this object from interleaving their open, empty and set steps.
class WindowsClipboardText final : public ClipboardText {
public:
    std::optional<std::string> get_text() override {
        std::lock_guard lock(mutex_);
        // This check works without opening the clipboard, so when there is no text the call
        // returns at once instead of going through the retries.
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
        OpenClipboardScope clipboard(nullptr);
        if (!clipboard.open()) return std::nullopt;
        // The handle stays the clipboard's property: it is unlocked but not freed here, and the
        // text is copied out before the clipboard closes.
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data) return std::nullopt;
        const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
        if (!chars) return std::nullopt;
        // The terminator should be there; never read past the block if not.
        const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        // Counted in UTF-16 units: a 12-byte block holding "hi" and a terminator has capacity 6
        // and yields length 2.
        std::size_t length = 0;
        while (length < capacity && chars[length] != L'\0') ++length;
        std::string text = wide_to_utf8(std::wstring_view(chars, length));
        GlobalUnlock(data);
        return text;
    }

    // Returns an empty string on success, otherwise the reason. The block is filled before the
    // clipboard is opened, which keeps the time other programs are locked out short.
    std::string set_text(std::string_view text) override {
        std::lock_guard lock(mutex_);
        const std::wstring wide = utf8_to_wide(text);
        // The terminator is counted too: "hi" needs (2 + 1) * 2 = 6 bytes.
        const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!block) return "cannot allocate the clipboard text: " + win32_error_text(GetLastError());
        void* target = GlobalLock(block);
        if (!target) {
            GlobalFree(block);
            return "cannot lock the clipboard text: " + win32_error_text(GetLastError());
        }
        std::memcpy(target, wide.c_str(), bytes);
        GlobalUnlock(block);

        // Declared before the scope so that it is destroyed after it: the clipboard is closed
        // first, then its owner window goes.
        OwnerWindow owner;
        OpenClipboardScope clipboard(owner.get());
        if (!clipboard.open()) {
            GlobalFree(block);
            return "the clipboard is in use by another program: " + win32_error_text(clipboard.error());
        }
        // Makes the owner window the clipboard's owner, so it must come before SetClipboardData.
        // The previous contents are gone from here on, even if the next step fails.
        if (!EmptyClipboard()) {
            GlobalFree(block);
            return "cannot empty the clipboard: " + win32_error_text(GetLastError());
        }
        // On success the system owns the block; on failure it is still ours.
        if (!SetClipboardData(CF_UNICODETEXT, block)) {
            const DWORD error = GetLastError();
            GlobalFree(block);
            return "cannot put text on the clipboard: " + win32_error_text(error);
        }
        return {};
    }

private:
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<ClipboardText> create_clipboard_text() {
    return std::make_unique<WindowsClipboardText>();
}

namespace {

// Returns the pointer itself by reference, so that it can be reset at exit. The static is
// initialised once, on first use.
std::unique_ptr<ClipboardText>& process_clipboard() {
    static std::unique_ptr<ClipboardText> instance = create_clipboard_text();
    return instance;
}

}  // namespace

ClipboardText& clipboard_text() {
    return *process_clipboard();
}

// Leaves the pointer null and nothing creates it again, so clipboard_text() must not be called
// afterwards.
void hand_over_clipboard_at_exit() {
    process_clipboard().reset();
}

}  // namespace tellwise::platform
