#pragma once
// One running Tellwise per user, enforced by an exclusive lock on a file.
#include <filesystem>
#include <functional>

#include "platform/file_lock.h"

namespace tellwise {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(std::filesystem::path path);
    SingleInstanceLock();  // the per-user lock file
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process may run: the lock is ours, or it could not be
    // taken for a reason other than another instance (a broken temp folder
    // must never keep the user from starting the program).
    bool acquire();
    void release();
    bool held() const { return lock_.locked(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    platform::ExclusiveFileLock lock_;
};

// Creates the process-wide lock object and acquires it; the lock is kept for
// the life of the process.
bool check_single_instance();

// Tells the user another instance runs: the front end's dialog when one is
// registered and could be shown, otherwise three lines on standard output.
void show_already_running_dialog();
void set_already_running_presenter(std::function<bool()> presenter);

}  // namespace tellwise
