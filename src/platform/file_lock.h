#pragma once
// An exclusive, non-blocking advisory lock held on a file for as long as the
// object lives (or until unlock). The operating system drops the lock when
// the process ends, however it ends.
#include <filesystem>
#include <string>

namespace tellwise::platform {

class ExclusiveFileLock {
public:
    enum class Result { ACQUIRED, HELD_ELSEWHERE, FAILED };

    ExclusiveFileLock() = default;
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens (creating or emptying) the file and tries to lock it without
    // waiting. On FAILED, error() says why. Creates missing parent folders.
    Result try_lock(const std::filesystem::path& path);

    // Unlocks and closes. Returns false (with error()) if unlocking failed;
    // the file is closed either way.
    bool unlock();

    bool locked() const { return handle_ != INVALID; }
    const std::string& error() const { return error_; }

private:
    static constexpr long long INVALID = -1;
    long long handle_ = INVALID;  // fd on POSIX, HANDLE on Windows
    std::string error_;
};

}  // namespace tellwise::platform
