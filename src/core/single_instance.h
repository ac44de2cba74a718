#pragma once
// One running Tellwise per user, enforced by an exclusive lock on a file.
//
// Two files, in fact: the lock file of the temporary folder, and a second
// one in the data folder that stands in when the first cannot be used (its
// path made a folder, a folder that cannot be written, a file of another
// user). Both are taken, so that an instance that found the first one broken
// and one that did not still see each other; either being held elsewhere
// refuses the start.
#include <filesystem>
#include <functional>

#include "platform/file_lock.h"

namespace tellwise {

class SingleInstanceLock {
public:
    // `fallback` (none when empty) stands in when `path` cannot be locked.
    explicit SingleInstanceLock(std::filesystem::path path, std::filesystem::path fallback = {});
    SingleInstanceLock();  // the per-user lock file, and tellwise.lock in the data folder
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process may run: one of the locks is ours and no other
    // process holds either, or neither could be taken for a reason other than
    // another instance (broken folders must never keep the user from starting
    // the program).
    bool acquire();
    void release();
    bool held() const { return lock_.locked() || fallback_lock_.locked(); }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& fallback_path() const { return fallback_; }

private:
    std::filesystem::path path_;
    std::filesystem::path fallback_;
    platform::ExclusiveFileLock lock_;
    platform::ExclusiveFileLock fallback_lock_;
};

// Creates the process-wide lock object and acquires it; the lock is kept for
// the life of the process.
bool check_single_instance();

// Tells the user another instance runs: the front end's dialog when one is
// registered and could be shown, otherwise three lines on standard output.
void show_already_running_dialog();
void set_already_running_presenter(std::function<bool()> presenter);

}  // namespace tellwise
