/*
 * Holds at most one notice per file in a mutex-guarded list, and separately copies a file's
 * unusable text to a new name beside it. A report adds or replaces the notice, marks it unshown
 * and calls the listener; take_unshown then hands out each such text once, while all() reads
 * without marking. The copying functions touch no notice, so reporting a copy is up to the caller.
 */
#include "config/config_notices.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/atomic_file.h"

namespace fs = std::filesystem;

namespace tellwise {

void ConfigNotices::report(const fs::path& file, std::string text) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = nullptr;
        for (Entry& e : entries_)
            if (e.notice.file == file) entry = &e;
        // Repeating the stored text neither shows it again nor calls the listener: reports of A,
        // A, B for one file call it twice.
        if (entry && entry->notice.text == text) return;
        if (!entry) entry = &entries_.emplace_back(Entry{{file, {}}, false});
        entry->notice.text = std::move(text);
        entry->shown = false;
        // Copied under the lock but called after its release, so the listener may itself call
        // take_unshown.
        listener = listener_;
    }
    if (listener) listener();
}

std::vector<ConfigNotice> ConfigNotices::all() const {
    std::lock_guard lock(mutex_);
    std::vector<ConfigNotice> out;
    for (const Entry& e : entries_) out.push_back(e.notice);
    return out;
}

std::vector<std::string> ConfigNotices::take_unshown() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (Entry& e : entries_) {
        if (e.shown) continue;
        e.shown = true;
        out.push_back(e.notice.text);
    }
    return out;
}

void ConfigNotices::set_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ConfigNotices::clear() {
    std::lock_guard lock(mutex_);
    // With the old texts forgotten, an identical later report counts as new; the listener stays
    // set.
    entries_.clear();
}

ConfigNotices& config_notices() {
    static ConfigNotices notices;
    return notices;
}

fs::path unused_bad_copy_path(const fs::path& file) {
    const std::string stem =
        fmt::format("{}.bad-{:%Y%m%d-%H%M%S}", file.filename().string(), fmt::localtime(std::time(nullptr)));
    std::error_code ec;
    fs::path candidate = file.parent_path() / stem;
    // A taken name gets -2, then -3 and so on. The symlink test catches dangling links, which
    // exists() reports as absent.
    for (int n = 2; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n)
        candidate = file.parent_path() / fmt::format("{}-{}", stem, n);
    return candidate;
}

// An empty path means there was nothing to keep; a failed read throws instead, so callers can tell
// the two apart.
fs::path keep_bad_copy(const fs::path& file) {
    std::error_code ec;
    // A folder (or nothing) in the file's place holds no text of the user's.
    if (!fs::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved first, since building the message could change errno.
        const int err = errno;
        throw std::system_error(
            err, std::generic_category(),
            fmt::format("cannot read {} to keep a copy of it: {}", file.string(), std::strerror(err)));
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::system_error(EIO, std::generic_category(),
                                fmt::format("cannot read {} to keep a copy of it", file.string()));
    // Nothing but white space is no text of the user's either.
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    const fs::path copy = unused_bad_copy_path(file);
    write_file_atomically(copy, bytes);
    return copy;
}

}  // namespace tellwise
