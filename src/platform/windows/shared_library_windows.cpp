#include "platform/shared_library.h"
#include "platform/windows/utf16_text.h"
#include "platform/windows/win32_text.h"

namespace tellwise::platform {
namespace {

class Win32Library final : public SharedLibrary {
public:
    Win32Library(std::filesystem::path file, HMODULE module) : SharedLibrary(std::move(file)), module_(module) {}
    ~Win32Library() override { ::FreeLibrary(module_); }
    void* symbol(const std::string& name) const override {
        return reinterpret_cast<void*>(::GetProcAddress(module_, name.c_str()));
    }

private:
    HMODULE module_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::filesystem::path& file, std::string& error) {
    // The safe search order: for a full path, the DLLs it needs come from its
    // own folder first (the Vosk DLL brings its C++ runtime along), then the
    // application's folder and System32 - never the current folder or PATH.
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (file.has_parent_path()) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    const std::filesystem::path target = file.has_parent_path() ? std::filesystem::absolute(file) : file;
    HMODULE module = ::LoadLibraryExW(target.wstring().c_str(), nullptr, flags);
    if (!module) {
        error = file.string() + ": " + win32_error_text(::GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32Library>(file, module);
}

std::string shared_library_file_name(const std::string& stem) { return "lib" + stem + ".dll"; }

}  // namespace tellwise::platform
