#include "ui/effects/window_effect.h"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/logging_config.h"

namespace tellwise {
namespace {

Logger& log() {
    static Logger& logger = get_logger("ui.effects.window_effects");
    return logger;
}

constexpr std::int32_t ACCENT_FLAGS_USE_COLOR = 2;
constexpr std::uint32_t WINDOWS_11_FIRST_BUILD = 22000;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t hex_byte(std::string_view text, std::size_t at) {
    unsigned value = 0;
    std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    return value;
}

// Runs one operation so that nothing escapes it: a failure is logged with
// the operation's prefix and answered with false.
// (Even a log line that cannot be written must not turn into a throw.)
template <typename Operation>
bool guarded(const char* error_prefix, Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::exception& e) {
        try {
            log().error(std::string(error_prefix) + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log().error(std::string(error_prefix) + "unknown error");
        } catch (...) {
        }
    }
    return false;
}

}  // namespace

bool is_windows_11_version(std::string_view version_text) {
    const std::size_t dot = version_text.rfind('.');
    const std::string_view build = dot == std::string_view::npos ? version_text : version_text.substr(dot + 1);
    if (build.empty()) return false;
    for (char c : build)
        if (c < '0' || c > '9') return false;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), number);
    // Too many digits for any integer is still a number, and a large one.
    return error == std::errc::result_out_of_range || number >= WINDOWS_11_FIRST_BUILD;
}

std::optional<std::uint32_t> tint_to_gradient_color(std::string_view tint) {
    while (!tint.empty() && tint.front() == '#') tint.remove_prefix(1);
    if (tint.size() != 6 && tint.size() != 8) return std::nullopt;
    for (char c : tint)
        if (!is_hex_digit(c)) return std::nullopt;
    const std::uint32_t red = hex_byte(tint, 0);
    const std::uint32_t green = hex_byte(tint, 2);
    const std::uint32_t blue = hex_byte(tint, 4);
    const std::uint32_t alpha = tint.size() == 8 ? hex_byte(tint, 6) : 0xFF;
    // The compositor reads GradientColor as a COLORREF with alpha on top
    // (0xAABBGGRR), so red goes into the lowest byte.
    return (alpha << 24) | (blue << 16) | (green << 8) | red;
}

WindowEffect::WindowEffect(platform::WindowComposition& system) : system_(system) {
    try {
        is_windows_ = system_.is_windows();
        is_windows_11_ = is_windows_ && is_windows_11_version(system_.os_version_text());
    } catch (...) {
        // Without a version there is no Windows 11 to count on; Windows
        // itself, if known, still gets the accent policy.
        is_windows_11_ = false;
    }
}

std::int32_t WindowEffect::set_backdrop(platform::NativeWindow hwnd, std::int32_t backdrop, bool dark_mode) {
    // The frame's colour scheme goes first, so the backdrop is drawn to match;
    // a system without it still gets the backdrop.
    const std::int32_t dark = dark_mode ? 1 : 0;
    system_.set_window_attribute(hwnd, platform::DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
    return system_.set_window_attribute(hwnd, platform::DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof backdrop);
}

bool WindowEffect::set_accent(platform::NativeWindow hwnd, std::int32_t state, std::int32_t flags, std::int32_t color) {
    platform::AccentPolicy policy;
    policy.accent_state = state;
    policy.accent_flags = flags;
    policy.gradient_color = color;
    policy.animation_id = 0;
    platform::WindowCompositionAttribData data;
    data.attribute = platform::WCA_ACCENT_POLICY;
    data.data = &policy;
    data.size_of_data = sizeof policy;
    return system_.set_window_composition_attribute(hwnd, data);
}

bool WindowEffect::apply_mica(platform::NativeWindow hwnd, bool dark_mode) {
    return guarded("Mica error: ", [&] {
        if (!is_windows_) return false;
        if (!is_windows_11_) {
            log().debug("Mica requires Windows 11");
            return false;
        }
        const std::int32_t result = set_backdrop(hwnd, platform::DWMSBT_MAINWINDOW, dark_mode);
        if (result == 0) {
            log().debug("Mica effect applied successfully");
            return true;
        }
        log().warning("Mica failed with code: " + std::to_string(result));
        return false;
    });
}

bool WindowEffect::apply_mica_alt(platform::NativeWindow hwnd, bool dark_mode) {
    return guarded("Mica Alt error: ",
                   [&] { return is_windows_11_ && set_backdrop(hwnd, platform::DWMSBT_TABBEDWINDOW, dark_mode) == 0; });
}

bool WindowEffect::apply_acrylic(platform::NativeWindow hwnd, std::string_view tint_color, bool dark_mode) {
    return guarded("Acrylic error: ", [&] {
        if (!is_windows_) return false;
        // Checked before anything changes, so a bad tint fails the same way
        // whichever path would have drawn it.
        const std::optional<std::uint32_t> color = tint_to_gradient_color(tint_color);
        if (!color)
            throw std::invalid_argument("bad tint colour '" + std::string(tint_color) +
                                        "' (expected #RRGGBB or #RRGGBBAA)");
        if (is_windows_11_ && set_backdrop(hwnd, platform::DWMSBT_TRANSIENTWINDOW, dark_mode) == 0) {
            log().debug("Acrylic (Win11) applied successfully");
            return true;
        }
        if (set_accent(hwnd, platform::ACCENT_ENABLE_ACRYLICBLURBEHIND, ACCENT_FLAGS_USE_COLOR,
                       static_cast<std::int32_t>(*color))) {
            log().debug("Acrylic (Win10) applied successfully");
            return true;
        }
        log().warning("Acrylic failed");
        return false;
    });
}

bool WindowEffect::apply_blur(platform::NativeWindow hwnd) {
    return guarded("Blur error: ", [&] {
        if (!is_windows_) return false;
        if (!set_accent(hwnd, platform::ACCENT_ENABLE_BLURBEHIND, ACCENT_FLAGS_USE_COLOR, 0)) return false;
        log().debug("Blur applied successfully");
        return true;
    });
}

bool WindowEffect::remove_effect(platform::NativeWindow hwnd) {
    return guarded("Remove effect error: ", [&] {
        if (!is_windows_) return false;
        if (is_windows_11_) {
            // Its answer does not decide the result: a system that refuses
            // the backdrop attribute cannot have drawn a backdrop through it.
            const std::int32_t none = platform::DWMSBT_NONE;
            system_.set_window_attribute(hwnd, platform::DWMWA_SYSTEMBACKDROP_TYPE, &none, sizeof none);
        }
        return set_accent(hwnd, platform::ACCENT_DISABLED, 0, 0);
    });
}

bool WindowEffect::set_dark_mode(platform::NativeWindow hwnd, bool enabled) {
    return guarded("Dark mode error: ", [&] {
        if (!is_windows_) return false;
        const std::int32_t dark = enabled ? 1 : 0;
        return system_.set_window_attribute(hwnd, platform::DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark) == 0;
    });
}

WindowEffect& get_window_effect() {
    static WindowEffect instance(platform::system_window_composition());
    return instance;
}

}  // namespace tellwise
