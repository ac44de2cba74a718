#include <dlfcn.h>

#include "platform/shared_library.h"

namespace tellwise::platform {
namespace {

class DlLibrary final : public SharedLibrary {
public:
    DlLibrary(std::filesystem::path file, void* handle) : SharedLibrary(std::move(file)), handle_(handle) {}
    ~DlLibrary() override { ::dlclose(handle_); }
    void* symbol(const std::string& name) const override { return ::dlsym(handle_, name.c_str()); }

private:
    void* handle_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::filesystem::path& file, std::string& error) {
    // RTLD_LOCAL: the library's own C++ runtime symbols stay out of ours.
    // dlopen searches the system folders for a bare name and never the
    // current folder.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : ("cannot load " + file.string());
        return nullptr;
    }
    return std::make_unique<DlLibrary>(file, handle);
}

std::string shared_library_file_name(const std::string& stem) { return "lib" + stem + ".so"; }

}  // namespace tellwise::platform
