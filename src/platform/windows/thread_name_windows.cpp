#include "platform/thread_name.h"

#include "platform/windows/utf16_text.h"

namespace tellwise::platform {

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so
    // older systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (!set) return;
    set(::GetCurrentThread(), widen(name).c_str());
}

}  // namespace tellwise::platform
