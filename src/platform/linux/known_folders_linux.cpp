#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG variables only count when absolute (the basedir spec says relative ones
// are invalid and must be ignored).
fs::path xdg_env(const char* name) {
    fs::path p = env(name);
    return p.is_absolute() ? p : fs::path();
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs the way xdg-user-dir does:
// a line KEY="value" where value may start with $HOME.
fs::path documents_from_user_dirs(const fs::path& home) {
    fs::path config = xdg_env("XDG_CONFIG_HOME");
    if (config.empty()) config = home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        fs::path p = value;
        // "$HOME/" alone means the feature is disabled; fall back.
        if (p.is_absolute() && p.lexically_normal() != home.lexically_normal()) return p;
    }
    return {};
}

}  // namespace

fs::path app_data_dir() {
    if (auto v = env("APPDATA"); !v.empty()) return v;
    if (auto x = xdg_env("XDG_DATA_HOME"); !x.empty()) return x;
    return home_dir() / ".local" / "share";
}

fs::path home_dir() {
    if (auto v = env("HOME"); !v.empty()) return v;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

fs::path documents_dir() {
    if (auto x = xdg_env("XDG_DOCUMENTS_DIR"); !x.empty()) return x;
    const fs::path home = home_dir();
    if (auto d = documents_from_user_dirs(home); !d.empty()) return d;
    return home / "Documents";
}

fs::path hf_cache_dir() {
    if (auto v = env("HF_HOME"); !v.empty()) {
        if (v == "~" || v.rfind("~/", 0) == 0) return home_dir() / v.substr(v.size() > 1 ? 2 : 1);
        return v;
    }
    fs::path cache = xdg_env("XDG_CACHE_HOME");
    if (cache.empty()) cache = home_dir() / ".cache";
    return cache / "huggingface";
}

fs::path lock_file_path() {
    // The per-user runtime folder is private (0700, ours) by definition; the
    // shared temp folder is not, so there the name carries the uid and the
    // lock itself refuses files that are links or belong to someone else.
    if (fs::path run = xdg_env("XDG_RUNTIME_DIR"); !run.empty()) {
        struct stat st{};
        if (::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
            return run / "tellwise.lock";
    }
    fs::path tmp = env("TMPDIR");
    if (!tmp.is_absolute()) tmp = "/tmp";
    return tmp / ("tellwise-" + std::to_string(getuid()) + ".lock");
}

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

std::string platform_name() { return "linux"; }

}  // namespace tellwise::platform
