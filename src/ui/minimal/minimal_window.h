#pragma once
// The minimal window: one small fixed window built with Tk (an embedded Tcl
// interpreter), with the microphone button, a status dot and line, a level
// meter showing the newest microphone block, a scrolling history of the
// dictations and a statistics bar.
//
//   tellwise::MinimalWindow window;
//   return window.run();      // until the window is closed
//
// The window's widgets live on the thread that calls run(). The engine is
// driven through an EngineBridge living on that thread too: starts and stops
// (which may load or download a model) run on the bridge's command thread,
// and its reports arrive as Qt signals, delivered by Tcl tasks the bridge's
// wake-up posts to the window's event loop (run() makes a Qt core
// application when there is none). request_toggle, request_close,
// history_text, status_text and level_meter may be called from any thread
// while run() runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/bridge/engine_bridge.h"

struct Tcl_Interp;

namespace tellwise {

struct TellwiseSettings;

class MinimalWindow {
public:
    using ServiceFactory = std::function<std::unique_ptr<DictationService>()>;

    // The process's settings record; the engine is made on the first toggle.
    MinimalWindow();
    explicit MinimalWindow(TellwiseSettings& settings);
    // The service `make_service` gives on the first toggle instead (tests).
    explicit MinimalWindow(ServiceFactory make_service);
    ~MinimalWindow();
    MinimalWindow(const MinimalWindow&) = delete;
    MinimalWindow& operator=(const MinimalWindow&) = delete;

    // Builds the window, writes the banner and runs the event loop until the
    // window is closed; then stops the engine. Returns 0. Throws
    // std::runtime_error when Tk cannot start (no display).
    int run();

    // As a press of the microphone button.
    void request_toggle();
    // As the window's close button.
    void request_close();
    // The history's text and the status line, read on the window's thread;
    // absent when the window is not running or does not answer in time.
    std::optional<std::string> history_text(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<std::string> status_text(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The level meter's bar as "<width> <colour>", or "" when it shows none.
    std::optional<std::string> level_meter(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until run() has shown the window.
    bool wait_until_running(std::chrono::milliseconds timeout);

    // The engine, once the first toggle made it; it outlives run().
    DictationService* engine();

private:
    struct Tk;  // the interpreter's side, on the window's thread only

    void build();
    void toggle();  // window thread
    void close();   // window thread
    void connect_bridge();
    void show_text(const QString& text);
    void show_status(const QString& text);
    void show_state(const DictationEvent& event);
    void poll_level();
    // Runs `task` on the window's thread; false (task dropped) when the
    // window is not running.
    bool post(std::function<void()> task);
    std::optional<std::string> ask(const std::function<std::string()>& question, std::chrono::milliseconds timeout);

    ServiceFactory make_service_;
    std::unique_ptr<Tk> tk_;
    std::mutex engine_mutex_;
    std::unique_ptr<DictationService> engine_;
    std::unique_ptr<EngineBridge> bridge_;  // window thread, during run()

    // Posting from other threads: the window thread's id while it runs.
    std::mutex post_mutex_;
    std::condition_variable running_changed_;
    void* thread_id_ = nullptr;  // Tcl_ThreadId
    bool running_ = false;
    bool closing_ = false;
};

}  // namespace tellwise
