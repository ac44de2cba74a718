#pragma once
// The Desktop Window Manager's two entry points for translucent window
// backdrops, and the system's version text, behind one interface so the
// effect logic above can be tested on any system with a recording stand-in.
//
//   auto& dwm = tellwise::platform::system_window_composition();
//   if (dwm.is_windows()) {
//       std::int32_t dark = 1;
//       dwm.set_window_attribute(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
//   }
//
// On Windows the functions are looked up in dwmapi.dll and user32.dll when
// first needed (SetWindowCompositionAttribute is undocumented, so it may be
// missing); elsewhere every call fails and changes nothing. Call from the
// user-interface thread, with the handle of a top-level window.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tellwise::platform {

// A native top-level window handle (an HWND on Windows, Qt's WId).
using NativeWindow = std::uintptr_t;

// Attribute numbers.
inline constexpr std::int32_t WCA_ACCENT_POLICY = 19;
inline constexpr std::uint32_t DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr std::uint32_t DWMWA_SYSTEMBACKDROP_TYPE = 38;

// DWM_SYSTEMBACKDROP_TYPE
inline constexpr std::int32_t DWMSBT_AUTO = 0;
inline constexpr std::int32_t DWMSBT_NONE = 1;
inline constexpr std::int32_t DWMSBT_MAINWINDOW = 2;       // Mica
inline constexpr std::int32_t DWMSBT_TRANSIENTWINDOW = 3;  // Acrylic
inline constexpr std::int32_t DWMSBT_TABBEDWINDOW = 4;     // Mica Alt

// ACCENT_STATE
inline constexpr std::int32_t ACCENT_DISABLED = 0;
inline constexpr std::int32_t ACCENT_ENABLE_GRADIENT = 1;
inline constexpr std::int32_t ACCENT_ENABLE_TRANSPARENTGRADIENT = 2;
inline constexpr std::int32_t ACCENT_ENABLE_BLURBEHIND = 3;
inline constexpr std::int32_t ACCENT_ENABLE_ACRYLICBLURBEHIND = 4;
inline constexpr std::int32_t ACCENT_ENABLE_HOSTBACKDROP = 5;

// What DwmSetWindowAttribute answers where there is no such function (E_NOTIMPL).
inline constexpr std::int32_t COMPOSITION_NOT_SUPPORTED = static_cast<std::int32_t>(0x80004001u);

// ACCENT_POLICY: four 32-bit fields, 16 bytes.
struct AccentPolicy {
    std::int32_t accent_state = ACCENT_DISABLED;
    std::int32_t accent_flags = 0;
    std::int32_t gradient_color = 0;  // 0xAABBGGRR
    std::int32_t animation_id = 0;
};
static_assert(sizeof(AccentPolicy) == 16);

// WINDOWCOMPOSITIONATTRIBDATA, with the platform's natural alignment.
struct WindowCompositionAttribData {
    std::int32_t attribute = 0;
    void* data = nullptr;
    std::size_t size_of_data = 0;  // pointer-sized
};

class WindowComposition {
public:
    virtual ~WindowComposition() = default;

    virtual bool is_windows() const = 0;
    // "major.minor.build", e.g. "10.0.22631"; empty where there is none.
    virtual std::string os_version_text() const = 0;

    // DwmSetWindowAttribute: its HRESULT, 0 on success. Throws
    // std::runtime_error naming the function when the system lacks it.
    virtual std::int32_t set_window_attribute(NativeWindow window, std::uint32_t attribute, const void* value,
                                              std::uint32_t size) = 0;

    // SetWindowCompositionAttribute: true when it answered non-zero. Throws
    // std::runtime_error naming the function when the system lacks it.
    virtual bool set_window_composition_attribute(NativeWindow window, WindowCompositionAttribData& data) = 0;
};

// The running system's, made on first use; lives until the process ends.
WindowComposition& system_window_composition();

}  // namespace tellwise::platform
