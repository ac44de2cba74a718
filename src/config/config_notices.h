#pragma once
// What the user must hear about their configuration files: one that did not
// load (and where its text is kept), values that were not valid. The loaders
// report here; a front end with a status line or a tray message shows each
// notice once. Thread-safe.
//
//   for (const std::string& text : tellwise::config_notices().take_unshown()) show(text);
//   tellwise::config_notices().set_listener([] { post_to_ui(show_new_notices); });
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tellwise {

struct ConfigNotice {
    std::filesystem::path file;
    std::string text;  // one line, naming the file
};

class ConfigNotices {
public:
    // Sets the notice of `file` (one per file: a later report replaces it).
    // The same text again changes nothing, so a loader that runs on every
    // call does not tell the user twice; a new text is shown anew.
    void report(const std::filesystem::path& file, std::string text);

    // Every notice, oldest first.
    std::vector<ConfigNotice> all() const;
    // The texts not shown yet, oldest first; they count as shown from now.
    std::vector<std::string> take_unshown();

    // Called (on the reporting thread, without any lock held) after a report
    // that has something new to show. Empty to remove.
    void set_listener(std::function<void()> listener);

    void clear();  // forgets every notice (tests)

private:
    struct Entry {
        ConfigNotice notice;
        bool shown = false;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::function<void()> listener_;
};

// The process-wide notices.
ConfigNotices& config_notices();

// Where a copy of `file` goes before a write replaces text that did not load:
// "<name>.bad-YYYYMMDD-HHMMSS" beside it, with "-2", "-3"... when taken.
std::filesystem::path unused_bad_copy_path(const std::filesystem::path& file);

// Copies the current bytes of `file` to a fresh unused_bad_copy_path (through
// the atomic write) and returns that path; empty when there is nothing to
// keep (no file, a folder, only white space). Throws std::system_error when the file cannot be read or the copy
// cannot be written: the caller must then not replace the file.
std::filesystem::path keep_bad_copy(const std::filesystem::path& file);

}  // namespace tellwise
