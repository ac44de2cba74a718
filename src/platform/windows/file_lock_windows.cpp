/*
 * Keeps an exclusive lock on a file by locking its first byte and holding the handle open in
 * handle_. try_lock lets go of a lock held before, creates missing folders, opens the file and
 * asks for the lock without waiting. The result tells a lock held elsewhere from a real failure,
 * whose text goes to error_; unlock and the destructor give the lock back.
 */
#include "platform/file_lock.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

namespace tellwise::platform {
namespace {

std::string win_error_text(DWORD err, const std::filesystem::path& path) {
    return "[WinError " + std::to_string(err) + "] " + std::system_category().message(static_cast<int>(err)) +
           ": '" + path.string() + "'";
}

}  // namespace

ExclusiveFileLock::~ExclusiveFileLock() { unlock(); }

ExclusiveFileLock::Result ExclusiveFileLock::try_lock(const std::filesystem::path& path) {
    unlock();
    error_.clear();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            error_ = ec.message() + ": '" + path.parent_path().string() + "'";
            return Result::FAILED;
        }
    }
    // Reading and writing are shared, so a second process gets as far as LockFileEx and is told
    // HELD_ELSEWHERE rather than failing to open.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = win_error_text(GetLastError(), path);
        return Result::FAILED;
    }
    // A lock on the first byte, as other Windows programs lock such files.
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Result::HELD_ELSEWHERE;
        error_ = win_error_text(err, path);
        return Result::FAILED;
    }
    // The file position is still 0, so this cuts the file to nothing.
    SetEndOfFile(h);  // empty it only once it is ours
    handle_ = reinterpret_cast<long long>(h);
    return Result::ACQUIRED;
}

bool ExclusiveFileLock::unlock() {
    if (handle_ == INVALID) return true;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // Cleared first, so a second call returns true without touching a closed handle.
    handle_ = INVALID;
    OVERLAPPED ov{};
    bool ok = UnlockFileEx(h, 0, 1, 0, &ov) != 0;
    if (!ok) error_ = win_error_text(GetLastError(), {});
    CloseHandle(h);
    return ok;
}

}  // namespace tellwise::platform
