#pragma once
// The default skin put together: the engine behind its bridge, the
// controller, the history, today's transcript file and the statistics it
// saves into, the window, its tray icon and the global Ctrl+Space, and the
// one full shutdown that every way of quitting goes through.
//
//   DefaultWindowApp app(settings, make_dictation_engine(settings));
//   splash.finish(&app.window());
//   app.start();          // engine hand-over at 500 ms, hotkey now
//   return QApplication::exec();
//
// Quitting (tray "Beenden", the footer's close button, the window manager's
// close, Alt+F4) asks first while audio is at stake, waits for a
// transcription still running after the microphone was lost (the window
// then already shows IDLE), stops the engine, removes the leftover audio
// and ends the process with status 0. User-interface thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/global_hotkeys.h"
#include "ui/theme/theme_registry.h"

namespace tellwise {

namespace history {
class DailyTranscript;
class DictationArchive;
class HistoryStore;
class LifetimeStats;
}  // namespace history

class ArchiveSink;
class DefaultWindowTray;
class DictationController;
class DictationService;
class EngineBridge;
class TellwiseWindow;
struct TellwiseSettings;

class DefaultWindowApp : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Audio is at stake: true to discard it and quit. Default: the close
        // dialog ("Continue Recording" / "Discard && Close").
        std::function<bool(AppState state)> confirm_discard;
        // Ends the process. Default: hands the clipboard over, flushes the
        // logs and _exit()s without waiting for other threads.
        std::function<void(int code)> exit_process;
        // Where today's transcript files go; default Documents/Tellwise.
        std::function<std::unique_ptr<history::DailyTranscript>()> make_daily;
    };

    DefaultWindowApp(TellwiseSettings& settings, std::unique_ptr<DictationService> service, Hooks hooks = {});
    ~DefaultWindowApp() override;

    // The engine is handed over after 500 ms (the model loads on the
    // engine's worker); the hotkey is bound at once.
    void start();
    // The full shutdown; returns when it was refused or must wait.
    void shutdown();
    bool shutting_down() const { return shutting_down_; }

    TellwiseWindow& window() { return *window_; }
    DictationController& controller() { return *controller_; }
    DefaultWindowTray& tray() { return *tray_; }

    // The close dialog the shutdown shows while audio is at stake.
    static bool ask_discard(QWidget* parent, AppState state);

    static constexpr const char* HOTKEY = "ctrl+space";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void register_hotkey();
    void unregister_hotkey();
    void go_down();
    void finish();
    void show_window();

    TellwiseSettings& settings_;
    Hooks hooks_;
    std::unique_ptr<DictationService> service_;
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<history::HistoryStore> store_;
    std::unique_ptr<history::DailyTranscript> daily_;
    std::unique_ptr<history::LifetimeStats> stats_;
    std::unique_ptr<history::DictationArchive> archive_;
    std::unique_ptr<ArchiveSink> sink_;
    std::unique_ptr<DictationController> controller_;
    std::unique_ptr<TellwiseWindow> window_;
    std::unique_ptr<DefaultWindowTray> tray_;
    platform::HotkeyId hotkey_ = 0;
    bool shutting_down_ = false;
    bool waiting_ = false;
};

// Ends the process at once with `code`, as the full shutdown does: the X11
// clipboard's text is handed to a clipboard manager and the logs reach the
// disk first, since _exit runs no destructor.
[[noreturn]] void exit_process_now(int code);

}  // namespace tellwise
