#pragma once
// A native library loaded while the program runs, for optional components
// whose library may be missing on a machine (the Vosk recogniser).
//
//   std::string error;
//   auto lib = tellwise::platform::SharedLibrary::open(dir / shared_library_file_name("vosk"), error);
//   if (!lib) log.warning(error);
//   auto fn = reinterpret_cast<int (*)(int)>(lib->symbol("vosk_set_log_level"));
//
// A path with a folder part is loaded from exactly there (on Windows the DLLs
// it needs are looked for beside it first); a bare file name is looked up in
// the system's library folders only, never in the current folder. The library
// stays loaded until the object goes. Thread-safe.
#include <filesystem>
#include <memory>
#include <string>

namespace tellwise::platform {

class SharedLibrary {
public:
    virtual ~SharedLibrary() = default;

    // The library, or null with `error` saying why (the loader's own text).
    static std::unique_ptr<SharedLibrary> open(const std::filesystem::path& file, std::string& error);

    // The address of an exported function or variable, or null when the
    // library does not export that name.
    virtual void* symbol(const std::string& name) const = 0;
    const std::filesystem::path& file() const { return file_; }

protected:
    explicit SharedLibrary(std::filesystem::path file) : file_(std::move(file)) {}

private:
    std::filesystem::path file_;
};

// The file name of a library named `stem` on this system: "libvosk.so" on
// Linux, "libvosk.dll" on Windows.
std::string shared_library_file_name(const std::string& stem);

}  // namespace tellwise::platform
