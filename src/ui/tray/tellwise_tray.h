#pragma once
// The tray-only front end: a system tray icon in the engine's state colour
// with a menu (toggle, statistics, quit) and the global hotkey of the setting
// toggle_hotkey. No window.
//
//   tellwise::TellwiseTray tray;    // loads the settings, makes the engine
//   return tray.run();              // until "Quit Tellwise"
//
// run() creates the Qt application when there is none and must be called on
// the thread that owns it; it is open(), the event loop, then the end of the
// icon. The engine is driven through an EngineBridge: starts and stops run
// on its command thread, its reports reach the icon as queued signals.
#include <memory>
#include <string>

#include "ui/bridge/engine_bridge.h"

class QMenu;
class QSystemTrayIcon;

namespace tellwise {

struct TellwiseSettings;

class TellwiseTray {
public:
    TellwiseTray();
    explicit TellwiseTray(TellwiseSettings& settings);
    // Another service (tests): the tray owns it.
    TellwiseTray(TellwiseSettings& settings, std::unique_ptr<DictationService> service);
    ~TellwiseTray();
    TellwiseTray(const TellwiseTray&) = delete;
    TellwiseTray& operator=(const TellwiseTray&) = delete;

    // Shows the icon and runs the Qt event loop until quit; returns its code.
    int run();

    // run()'s parts, on the Qt thread with the application made: open writes
    // the banner, binds the hotkey, shows the icon; quitting from the menu
    // ends the loop once the engine has stopped.
    void open();
    QSystemTrayIcon* icon() { return icon_.get(); }
    QMenu* menu() { return menu_.get(); }
    EngineBridge* bridge() { return bridge_.get(); }
    DictationService& service() { return *service_; }

    // The menu's items, as the user sees them.
    static constexpr const char* TOGGLE_ITEM = "Toggle Dictation (Ctrl+Shift+V)";
    static constexpr const char* STATS_ITEM = "Show Stats";
    static constexpr const char* QUIT_ITEM = "Quit Tellwise";

private:
    void show_stats();
    void quit();
    void show_event(const DictationEvent& event);
    void show_problem(const QString& message);
    void finish();  // the engine has stopped: the icon goes, the loop ends

    TellwiseSettings& settings_;
    // Declared first: the bridge (and the icon connected to it) go before it.
    std::unique_ptr<DictationService> service_;
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tellwise
