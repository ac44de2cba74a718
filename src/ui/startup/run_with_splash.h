#pragma once
// The windowed start-up: the Qt application, the splash at once, the
// settings, the window of the configured skin, then the engine, the model
// and the hotkey in the background while the window is already up.
//
//   launcher.run_with_splash = [] { return tellwise::run_with_splash(); };
//
// Never returns: the process ends with the event loop's code (or through
// the window's full shutdown).
#include <functional>

namespace tellwise {

[[noreturn]] void run_with_splash();

// The Fusion style and the palette the windowed skins draw on: Window and
// Base fully transparent, WindowText and Text white.
void apply_windowed_application_look();

}  // namespace tellwise
