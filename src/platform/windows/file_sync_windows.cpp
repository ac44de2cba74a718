/*
 * Pushes written data through the system's cache to the disk, for a file named by path or for an
 * open C stream. Both report failure by returning false and filling the error text, which is left
 * untouched on success.
 */
#include "platform/file_sync.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace tellwise::platform {
namespace {

std::string last_error_text() {
    const DWORD code = GetLastError();
    char* buffer = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // FormatMessageA allocates the buffer, hence the LocalFree below. A code without a message
    // text becomes, for example, "error 1234".
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool flush_file_to_disk(const std::filesystem::path& path, std::string& error) {
    // FlushFileBuffers requires write access. The sharing flags allow for other handles open on
    // the file, and a missing file is an error, not created.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    if (!ok) error = last_error_text();
    CloseHandle(h);
    return ok;
}

bool flush_stream_to_disk(std::FILE* stream, std::string& error) {
    // Must come first: it moves the C library's buffer to the system, and FlushFileBuffers sees
    // only what has arrived there.
    if (std::fflush(stream) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (h == INVALID_HANDLE_VALUE) {
        error = "the stream has no file handle";
        return false;
    }
    if (FlushFileBuffers(h) == 0) {
        error = last_error_text();
        return false;
    }
    return true;
}

}  // namespace tellwise::platform
