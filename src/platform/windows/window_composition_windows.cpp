#include "platform/window_composition.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tellwise::platform {
namespace {

// The layout user32 reads; WindowCompositionAttribData mirrors it field by
// field and is copied over rather than cast, so neither depends on the other.
struct WINDOWCOMPOSITIONATTRIBDATA {
    int Attrib;
    PVOID pvData;
    SIZE_T cbData;
};

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, WINDOWCOMPOSITIONATTRIBDATA*);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// System libraries come from System32 only, never from the current or the
// program's folder, where a planted copy could be waiting.
HMODULE load_system_library(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Fn>
Fn find_function(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

class Win32WindowComposition final : public WindowComposition {
public:
    Win32WindowComposition()
        : dwmapi_(load_system_library(L"dwmapi.dll")),
          user32_(load_system_library(L"user32.dll")),
          set_attribute_(find_function<DwmSetWindowAttributeFn>(dwmapi_, "DwmSetWindowAttribute")),
          set_composition_(find_function<SetWindowCompositionAttributeFn>(user32_, "SetWindowCompositionAttribute")),
          version_(read_version()) {}

    // The libraries stay loaded for the life of the process, as the shared
    // instance does.
    bool is_windows() const override { return true; }
    std::string os_version_text() const override { return version_; }

    std::int32_t set_window_attribute(NativeWindow window, std::uint32_t attribute, const void* value,
                                      std::uint32_t size) override {
        if (!set_attribute_) throw std::runtime_error("DwmSetWindowAttribute is not available (dwmapi.dll)");
        return static_cast<std::int32_t>(set_attribute_(reinterpret_cast<HWND>(window), static_cast<DWORD>(attribute),
                                                        value, static_cast<DWORD>(size)));
    }

    bool set_window_composition_attribute(NativeWindow window, WindowCompositionAttribData& data) override {
        if (!set_composition_) throw std::runtime_error("SetWindowCompositionAttribute is not available (user32.dll)");
        WINDOWCOMPOSITIONATTRIBDATA native{data.attribute, data.data, static_cast<SIZE_T>(data.size_of_data)};
        return set_composition_(reinterpret_cast<HWND>(window), &native) != FALSE;
    }

private:
    // GetVersionEx answers what the program's manifest claims to support;
    // RtlGetVersion gives the real build number.
    static std::string read_version() {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        auto get_version = find_function<RtlGetVersionFn>(ntdll, "RtlGetVersion");
        if (!get_version) return {};
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        if (get_version(&info) != 0) return {};
        return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
               std::to_string(info.dwBuildNumber);
    }

    HMODULE dwmapi_;
    HMODULE user32_;
    DwmSetWindowAttributeFn set_attribute_;
    SetWindowCompositionAttributeFn set_composition_;
    std::string version_;
};

static_assert(sizeof(WINDOWCOMPOSITIONATTRIBDATA) == sizeof(WindowCompositionAttribData));
static_assert(offsetof(WINDOWCOMPOSITIONATTRIBDATA, pvData) == offsetof(WindowCompositionAttribData, data));
static_assert(offsetof(WINDOWCOMPOSITIONATTRIBDATA, cbData) == offsetof(WindowCompositionAttribData, size_of_data));

}  // namespace

WindowComposition& system_window_composition() {
    static Win32WindowComposition instance;
    return instance;
}

}  // namespace tellwise::platform
