#include "platform/window_composition.h"

namespace tellwise::platform {
namespace {

// No window manager here offers system-drawn backdrops through these calls:
// every one fails and changes nothing.
class NoWindowComposition final : public WindowComposition {
public:
    bool is_windows() const override { return false; }
    std::string os_version_text() const override { return {}; }
    std::int32_t set_window_attribute(NativeWindow, std::uint32_t, const void*, std::uint32_t) override {
        return COMPOSITION_NOT_SUPPORTED;
    }
    bool set_window_composition_attribute(NativeWindow, WindowCompositionAttribData&) override { return false; }
};

}  // namespace

WindowComposition& system_window_composition() {
    static NoWindowComposition instance;
    return instance;
}

}  // namespace tellwise::platform
