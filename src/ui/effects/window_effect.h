#pragma once
// System-drawn translucent backdrops behind a top-level window on Windows:
// Mica and Mica Alt (Windows 11), Acrylic (Windows 10 and 11), a plain blur,
// and a dark window frame.
//
//   auto& effect = tellwise::get_window_effect();
//   if (!effect.apply_mica(window->winId())) paint_own_background();
//
// Every operation returns true when the effect was applied and never throws:
// failures (an older system, a missing system function, a bad tint) are
// logged and answered with false, and the window keeps what it had. On any
// system but Windows nothing is ever applied. Call on the user-interface
// thread once the window has a native handle. The instance keeps no state per
// window: an effect stays until it is removed or the window goes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/window_composition.h"

namespace tellwise {

class WindowEffect {
public:
    // `system` must outlive the effect.
    explicit WindowEffect(platform::WindowComposition& system);

    bool apply_mica(platform::NativeWindow hwnd, bool dark_mode = true);
    bool apply_mica_alt(platform::NativeWindow hwnd, bool dark_mode = true);
    // `tint_color`: "#RRGGBB" or "#RRGGBBAA"; only used where Acrylic comes
    // from the accent policy (Windows 10, or Windows 11 refusing the backdrop).
    bool apply_acrylic(platform::NativeWindow hwnd, std::string_view tint_color = "#1a1a2eCC", bool dark_mode = true);
    bool apply_blur(platform::NativeWindow hwnd);
    bool remove_effect(platform::NativeWindow hwnd);
    bool set_dark_mode(platform::NativeWindow hwnd, bool enabled = true);

    bool is_windows_11() const { return is_windows_11_; }
    bool is_windows() const { return is_windows_; }
    bool supports_mica() const { return is_windows_11_; }
    bool supports_acrylic() const { return is_windows_; }

private:
    // The backdrop call's HRESULT.
    std::int32_t set_backdrop(platform::NativeWindow hwnd, std::int32_t backdrop, bool dark_mode);
    bool set_accent(platform::NativeWindow hwnd, std::int32_t state, std::int32_t flags, std::int32_t color);

    platform::WindowComposition& system_;
    bool is_windows_ = false;
    bool is_windows_11_ = false;
};

// The process's one instance, on the running system; made on first call.
WindowEffect& get_window_effect();

// Whether an OS version text ("10.0.22631") names Windows 11: its last
// dotted part, the build number, is 22000 or more. A text that does not end
// in a number is not Windows 11.
bool is_windows_11_version(std::string_view version_text);

// The accent policy's GradientColor for a tint: leading '#'s dropped, then
// six hex digits RRGGBB (opaque) or eight RRGGBBAA. The result is a COLORREF
// with alpha, 0xAABBGGRR, the order the compositor reads. Absent for any
// other text.
std::optional<std::uint32_t> tint_to_gradient_color(std::string_view tint_color);

}  // namespace tellwise
