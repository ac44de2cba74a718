/*
 * Runs the phone-folder scripts in a captured Windows PowerShell process and hands back their
 * output, error text and exit code. Each public operation only builds a command; one shared step
 * locates the interpreter, runs the command and tidies the result. Nothing is kept between calls,
 * so the interpreter is looked up anew for each operation. A missing interpreter surfaces as an
 * exception, while a script's exit code is passed on unjudged.
 */
#include <system_error>

#include "platform/phone_folder.h"
#include "platform/phone_folder_scripts.h"
#include "platform/programs.h"
#include "platform/windows/captured_process.h"
#include "platform/windows/utf16_text.h"

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

// Windows PowerShell from the system folder, so a program of that name in
// the current folder or early on PATH is never picked up.
fs::path powershell_path() {
    wchar_t system_dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    // On success n is the length without the terminator, on failure 0, and for a short buffer the
    // size needed, so only this range means that system_dir was filled.
    if (n > 0 && n < MAX_PATH) {
        fs::path p = fs::path(std::wstring(system_dir, n)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    // Reached when the system folder yields no such file; an empty result means that the PATH
    // search failed too.
    fs::path found = find_executable("powershell");
    if (found.empty())
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "Windows PowerShell is not installed");
    return found;
}

class ShellPhoneFolder final : public PhoneFolder {
public:
    PhoneFolderOutput find_phone(std::stop_token stop) override {
        return run(phone_folder_scripts::find_phone(), stop);
    }
    PhoneFolderOutput prepare_folder(const std::string& device_path, std::stop_token stop) override {
        return run(phone_folder_scripts::prepare_folder(device_path), stop);
    }
    PhoneFolderOutput copy_to_phone(const std::string& device_path, const fs::path& local_file,
                                    std::stop_token stop) override {
        return run(phone_folder_scripts::copy_to_phone(device_path, local_file), stop);
    }
    PhoneFolderOutput copy_from_phone(const std::string& device_path, const fs::path& staging_dir,
                                      std::stop_token stop) override {
        return run(phone_folder_scripts::copy_from_phone(device_path, staging_dir), stop);
    }

private:
    static PhoneFolderOutput run(const PowerShellCommand& command, std::stop_token stop) {
        CapturedOutput captured = run_captured(powershell_path(), command.arguments, command.environment, stop);
        PhoneFolderOutput result;
        result.output = std::move(captured.out);
        result.errors = std::move(captured.err);
        // A nonzero code raises no exception here, so callers have to look at it themselves.
        result.exit_code = captured.exit_code;
        // The scripts write UTF-8 without a mark, but an older host may add one.
        if (result.output.rfind("\xEF\xBB\xBF", 0) == 0) result.output.erase(0, 3);
        return result;
    }
};

}  // namespace

std::shared_ptr<PhoneFolder> make_phone_folder() { return std::make_shared<ShellPhoneFolder>(); }

}  // namespace tellwise::platform
