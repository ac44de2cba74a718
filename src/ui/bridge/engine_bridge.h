#pragma once
// A window's handle on the dictation engine: commands go to the bridge's own
// command thread (a start may load or download a model for a long time, and
// the window must keep painting), and the engine's reports come back as
// queued signals on the thread the bridge lives on.
//
//   tellwise::TellwiseEngine engine(settings);             // outlives the bridge
//   tellwise::EngineBridge bridge(engine);                 // on the UI thread
//   connect(&bridge, &tellwise::EngineBridge::state_changed, this, &Window::show_state);
//   connect(&bridge, &tellwise::EngineBridge::command_failed, this, &Window::show_problem);
//   bridge.bind_toggle_hotkey(settings.toggle_hotkey.get());
//   bridge.toggle();                                       // returns at once
//   ...
//   bridge.close();                                        // the last command: stop; then closed()
//
// Threads. toggle/start/stop/close, input_level, stats, is_active and
// idle may be called from any thread; bind_toggle_hotkey on the bridge's. Signals are emitted on the bridge's
// thread, in the order the service reported. A UI thread whose loop is not
// Qt's (the Tk window) gives a wake-up: it is called after each signal was
// queued, from the reporting thread, and must make the UI thread call
// QCoreApplication::sendPostedEvents() soon.
//
// The service must outlive the bridge, and has one bridge at a time (the
// callbacks are the bridge's alone). The destructor removes the bridge's
// callbacks and hotkey, lets a running command finish, drops waiting ones,
// joins the command thread and, after close(), stops a service still active.
// Reports arriving while it runs are dropped.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/command_thread.h"
#include "engine/dictation_service.h"

namespace tellwise {

class EngineBridge : public QObject {
    Q_OBJECT

public:
    using WakeUp = std::function<void()>;

    explicit EngineBridge(DictationService& service, WakeUp wake_ui = {}, QObject* parent = nullptr);
    ~EngineBridge() override;
    EngineBridge(const EngineBridge&) = delete;
    EngineBridge& operator=(const EngineBridge&) = delete;

    // Commands, run one after the other on the command thread. False (and
    // nothing queued) when CommandThread::MAX_PENDING wait already or after
    // close(): a hotkey hammered while a model loads does not pile up work.
    // toggle keeps what was said (it finishes rather than stops).
    bool toggle();
    bool start();
    bool stop();
    // Drops the waiting commands and queues the last one: stop the service
    // when active, then emit closed(). Later commands are refused.
    void close();

    // Registers the global hotkey (text as in the settings) that runs toggle.
    // The error is empty on success; a second call replaces the first.
    std::string bind_toggle_hotkey(const std::string& combination);

    // True when no command runs or waits.
    bool idle() const;
    // Straight from the service: none of them waits.
    std::optional<double> input_level() const { return service_.input_level(); }
    EngineStats stats() const { return service_.stats(); }
    bool is_active() const { return service_.is_active(); }

signals:
    void state_changed(const tellwise::DictationEvent& event);
    void transcription(const QString& text);
    void status(const QString& text);
    // A command threw (dictation could not start): the plain message.
    void command_failed(const QString& message);
    // close()'s stop has run.
    void closed();

private:
    struct Relay;
    bool post_command(const char* what, std::function<void()> command);

    DictationService& service_;
    std::shared_ptr<Relay> relay_;
    std::uint64_t hotkey_id_ = 0;
    std::atomic<bool> closing_{false};
    CommandThread commands_;
};

}  // namespace tellwise

Q_DECLARE_METATYPE(tellwise::DictationEvent)
