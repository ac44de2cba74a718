/*
 * Answers where the program's folders and its own executable are, from environment variables, the
 * shell's known folders and the module's file name. An empty path means nothing was found, and
 * several functions test for it to go on to the next source. Nothing here creates a folder.
 */
#include "platform/known_folders.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

// A variable set to an empty string counts as unset.
fs::path env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw) result = raw;
    // The shell allocates raw, and it has to be freed even if the call failed.
    if (raw) CoTaskMemFree(raw);
    return result;
}

}  // namespace

// Unset APPDATA yields an empty path, which callers resolve against the
// current folder, as on every Windows build of the program so far.
fs::path app_data_dir() { return env(L"APPDATA"); }

fs::path home_dir() {
    if (auto p = env(L"USERPROFILE"); !p.empty()) return p;
    fs::path drive = env(L"HOMEDRIVE"), path = env(L"HOMEPATH");
    if (!drive.empty() && !path.empty()) return drive / path.relative_path();
    return known_folder(FOLDERID_Profile);
}

fs::path documents_dir() {
    // Asked first because the user can move Documents out of the profile folder.
    if (auto p = known_folder(FOLDERID_Documents); !p.empty()) return p;
    return home_dir() / "Documents";
}

fs::path hf_cache_dir() {
    if (auto p = env(L"HF_HOME"); !p.empty()) return p;
    return home_dir() / ".cache" / "huggingface";
}

fs::path lock_file_path() {
    fs::path base = env(L"LOCALAPPDATA");
    if (base.empty()) base = env(L"TEMP");
    if (base.empty()) base = fs::current_path();
    return base / "Temp" / "tellwise.lock";
}

fs::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the buffer's full size returned, so only a smaller n
        // is complete; the buffer otherwise grows from 260 to 520, 1040 and so on.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string platform_name() { return "win32"; }

}  // namespace tellwise::platform
