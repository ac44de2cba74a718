#pragma once
// Where the operating system keeps a user's folders. Each function reads the
// environment afresh on every call, so tests can redirect them per case.
#include <filesystem>
#include <string>

namespace tellwise::platform {

// The user's roaming application-data folder (APPDATA on Windows; APPDATA,
// then XDG_DATA_HOME, then ~/.local/share elsewhere). An empty path means
// "not known": callers resolve it against the current folder.
std::filesystem::path app_data_dir();

// The user's home folder.
std::filesystem::path home_dir();

// The user's documents folder.
std::filesystem::path documents_dir();

// The cache folder of the Hugging Face Hub (HF_HOME, else the Hub client's
// default under the user's cache folder).
std::filesystem::path hf_cache_dir();

// The per-user single-instance lock file. Never a path that other users can
// plant or hold for us.
std::filesystem::path lock_file_path();

// The running executable's own file.
std::filesystem::path executable_path();

// Short platform name, as shown in crash reports ("linux", "win32").
std::string platform_name();

}  // namespace tellwise::platform
