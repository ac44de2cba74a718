#pragma once
// The PowerShell runs behind the Windows phone folder: short scripts that
// walk the Windows Shell namespace (Shell.Application) and print the status
// lines of phone_folder.h.
//
// The script texts are fixed. Values (the phone's position, a local path)
// travel in environment variables of the child process, which the scripts
// only ever read as strings: no device name, path or index can change what a
// script does, whatever quotes, $(...), backticks or semicolons it holds.
// The texts hold no double quote, so they pass through the Windows command
// line unchanged.
//
// Plain text in, plain text out, so this builds and is tested everywhere.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellwise::platform {

struct PowerShellCommand {
    // Everything after the program: "-NoProfile", "-Command", the script.
    std::vector<std::string> arguments;
    // Set in the child only, beside the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;

    const std::string& script() const { return arguments.back(); }
};

namespace phone_folder_scripts {

inline constexpr const char* DEVICE_INDEX_VARIABLE = "TELLWISE_PHONE_INDEX";
inline constexpr const char* LOCAL_FILE_VARIABLE = "TELLWISE_PHONE_LOCAL_FILE";
inline constexpr const char* STAGING_DIR_VARIABLE = "TELLWISE_PHONE_STAGING_DIR";

PowerShellCommand find_phone();
PowerShellCommand prepare_folder(std::string_view device_path);
PowerShellCommand copy_to_phone(std::string_view device_path, const std::filesystem::path& local_file);
PowerShellCommand copy_from_phone(std::string_view device_path, const std::filesystem::path& staging_dir);

}  // namespace phone_folder_scripts
}  // namespace tellwise::platform
