#pragma once
// The tray-only front end: a system tray icon in the engine's state colour
// with a menu (toggle, statistics, quit) and the global hotkey of the setting
// toggle_hotkey. No window.
//
//   tellwise::TellwiseTray tray;    // loads the settings, makes the engine
//   return tray.run();              // until "Quit Tellwise"
//
// run() creates the Qt application when there is none and must be called on
// the thread that owns it. The engine's callbacks reach the icon as queued
// calls on that thread; starts and stops (which may load or download a
// model) run on a worker thread so the menu stays responsive.
#include <memory>
#include <mutex>
#include <string>

#include "engine/command_thread.h"
#include "engine/tellwise_engine.h"

class QObject;
class QSystemTrayIcon;

namespace tellwise {

struct TellwiseSettings;

class TellwiseTray {
public:
    TellwiseTray();
    explicit TellwiseTray(TellwiseSettings& settings);
    ~TellwiseTray();
    TellwiseTray(const TellwiseTray&) = delete;
    TellwiseTray& operator=(const TellwiseTray&) = delete;

    // Shows the icon and runs the Qt event loop until quit; returns its code.
    int run();

    TellwiseEngine& engine() { return *engine_; }

    // The menu's items, as the user sees them.
    static constexpr const char* TOGGLE_ITEM = "Toggle Dictation (Ctrl+Shift+V)";
    static constexpr const char* STATS_ITEM = "Show Stats";
    static constexpr const char* QUIT_ITEM = "Quit Tellwise";

private:
    void toggle();       // any thread: hands the toggle to the worker
    void show_stats();   // Qt thread
    void quit();         // Qt thread
    void show_event(const DictationEvent& event);  // Qt thread
    void show_problem(const std::string& message);  // Qt thread
    void set_icon_colour(DictationState state);     // Qt thread
    // Runs `task` on the Qt thread; dropped when the loop does not run.
    void post(std::function<void()> task);

    TellwiseSettings& settings_;
    std::unique_ptr<TellwiseEngine> engine_;
    std::unique_ptr<CommandThread> worker_;

    std::mutex post_mutex_;
    QObject* receiver_ = nullptr;       // lives on the Qt thread during run()
    QSystemTrayIcon* icon_ = nullptr;   // Qt thread only
};

}  // namespace tellwise
