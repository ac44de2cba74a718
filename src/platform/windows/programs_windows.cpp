/*
 * Finds executables on PATH, starts programs without keeping hold of them, opens URLs through the
 * shell and builds the path of a per-user Ollama install. UTF-8 input is widened before it reaches
 * the wide Win32 calls. Lookups report a miss as an empty path, whereas a refused start or open
 * throws std::system_error.
 */
#include "platform/programs.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the declarations of windows.h before it.
#include <shellapi.h>

#include <cstdlib>
#include <system_error>

#include "platform/windows/command_line.h"

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring env(const wchar_t* name) {
    // With no buffer the call returns the size including the terminator, the second call the
    // length without it: for "abc", n is 4 and got is 3, and the resize drops the spare null.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got);
    return value;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path find_executable(std::string_view name) {
    if (name.empty()) return {};
    fs::path base = fs::path(widen(name));
    // Started without a shell, so only real executables qualify (a .bat or
    // .cmd would need the command interpreter).
    if (!base.has_extension()) base += L".exe";
    // A name with a folder part never goes through the PATH search: it must be absolute and exist,
    // so "tools\app" gives an empty path.
    if (base.has_parent_path()) return base.is_absolute() && is_file(base) ? base : fs::path();
    const std::wstring path = env(L"PATH");
    std::size_t start = 0;
    // Using <= lets the last entry through: for "C:\a;C:\b" (9 characters) start goes 0, 5, 10,
    // and 10 ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring entry = path.substr(start, end - start);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            entry = entry.substr(1, entry.size() - 2);
        const fs::path dir(entry);
        // Skips empty and relative entries, which would otherwise be resolved against the current
        // folder.
        if (dir.is_absolute()) {
            fs::path candidate = dir / base;
            if (is_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

void start_detached(const fs::path& program, const std::vector<std::string>& args) {
    const std::wstring exe = program.wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs a mutable buffer and not a
    // constant string.
    std::vector<wchar_t> buffer = make_command_line(program, args);
    const DWORD flags = CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "cannot start " + program.string());
    }
    // Closing the handles does not end the new process; it only gives up our references, which
    // would otherwise leak.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void open_url(const std::string& url) {
    check_openable_url(url);
    const std::wstring wide = widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; the result is not a real handle.
    if (result <= 32)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot open " + url);
}

fs::path ollama_install_path() {
    const std::wstring local = env(L"LOCALAPPDATA");
    // Without the variable there is no base folder; otherwise the path is returned without
    // checking that the file exists.
    if (local.empty()) return {};
    return fs::path(local) / L"Programs" / L"Ollama" / L"ollama.exe";
}

}  // namespace tellwise::platform
