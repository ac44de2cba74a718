/*
 * Builds the default window's object graph (history, statistics, engine bridge, controller,
 * window, tray), connects it, and takes it down in a fixed order. Hotkey and tray toggles go to
 * the controller. Closing the window or quitting from the tray leads to shutdown(), which asks the
 * controller whether to close, ask the user or wait for a transcription. go_down() then closes the
 * bridge, and finish() runs once the bridge reports it is closed, cleans up and ends the process.
 * The flags waiting_ and shutting_down_ keep repeated requests from starting this path twice.
 */
#include "ui/startup/default_window_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "audio/audio_cleanup.h"
#include "config/tellwise_settings.h"
#include "config/user_profile.h"
#include "core/logging_config.h"
#include "engine/dictation_service.h"
#include "history/daily_transcript.h"
#include "history/dictation_archive.h"
#include "history/history_store.h"
#include "history/lifetime_stats.h"
#include "platform/clipboard_text.h"
#include "platform/file_sync.h"
#include "ui/bridge/engine_bridge.h"
#include "ui/main_window/archive_sink.h"
#include "ui/main_window/dictation_controller.h"
#include "ui/main_window/tellwise_window.h"
#include "ui/startup/default_window_tray.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.ui.main_window");
}

constexpr int ENGINE_HANDOVER_MS = 500;
const std::string RULE(40, '=');

// One failing release must not keep the later ones from running.
template <typename Step>
void guarded(const char* failure, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        log().warning(std::string(failure) + e.what());
    } catch (...) {
        log().warning(std::string(failure) + "unknown error");
    }
}

}  // namespace

[[noreturn]] void exit_process_now(int code) {
    // _exit runs no exit handlers or static destructors and flushes no stdio buffers, so whatever
    // must survive is written out by hand here first.
    std::fflush(stdout);
    std::fflush(stderr);
    try {
        // Has to happen while the process still lives, since clipboard text may be served by the
        // program that copied it.
        platform::hand_over_clipboard_at_exit();
    } catch (...) {
        // The process ends either way; the clipboard is merely lost.
    }
    std::string error;
    for (const char* name : {"tellwise.log", "errors.log"}) {
        const std::filesystem::path file = get_log_path() / name;
        std::error_code ec;
        // A missing log is skipped, and a failed flush is not reported: nothing may hold up the
        // exit.
        if (std::filesystem::exists(file, ec)) platform::flush_file_to_disk(file, error);
    }
    ::_exit(code);
}

DefaultWindowApp::DefaultWindowApp(TellwiseSettings& settings, std::unique_ptr<DictationService> service, Hooks hooks)
    : settings_(settings), hooks_(std::move(hooks)), service_(std::move(service)) {
    // An empty hook is replaced once here, so finish() can call it without checking.
    if (!hooks_.exit_process) hooks_.exit_process = [](int code) { exit_process_now(code); };
    // The order of construction matters from here on: each object takes references to ones made
    // before it, the archive to store, daily transcript and statistics, the controller to bridge,
    // service and sink.
    bridge_ = std::make_unique<EngineBridge>(*service_);
    store_ = std::make_unique<history::HistoryStore>();
    store_->load();
    daily_ = hooks_.make_daily ? hooks_.make_daily() : std::make_unique<history::DailyTranscript>();
    stats_ = std::make_unique<history::LifetimeStats>();
    stats_->load();
    archive_ = std::make_unique<history::DictationArchive>(*store_, *daily_, *stats_);
    sink_ = std::make_unique<ArchiveSink>(*archive_);
    controller_ = std::make_unique<DictationController>(*bridge_, *service_, settings_, *sink_);

    const QString title = QString::fromStdString(get_window_title());
    window_ = std::make_unique<TellwiseWindow>(TellwiseWindow::Parts{
        .history = *store_,
        .stats = stats_.get(),
        .user_name = QString::fromStdString(get_user_name()),
        .window_title = title,
        .model_name = QString::fromStdString(settings_.whisper_model.get()),
        .dialogs = {},
        .available_area = std::nullopt,
    });
    window_->setWindowTitle(title);
    window_->attach(*controller_);
    window_->installEventFilter(this);
    // Queued, so shutdown(), which may open a dialog, runs after the window's own handler has
    // returned.
    connect(window_.get(), &TellwiseWindow::close_requested, this, &DefaultWindowApp::shutdown, Qt::QueuedConnection);

    tray_ = std::make_unique<DefaultWindowTray>();
    connect(controller_.get(), &DictationController::state_changed, tray_.get(), &DefaultWindowTray::show_state);
    connect(tray_.get(), &DefaultWindowTray::show_requested, this, &DefaultWindowApp::show_window);
    // The controller is also the connection's context, so Qt drops the connection when it is
    // destroyed and the raw pointer is not used afterwards.
    connect(tray_.get(), &DefaultWindowTray::toggle_requested, controller_.get(),
            [c = controller_.get()] { c->toggle(DictationController::Trigger::TRAY); });
    connect(tray_.get(), &DefaultWindowTray::quit_requested, this, &DefaultWindowApp::shutdown);
    tray_->show();
}

DefaultWindowApp::~DefaultWindowApp() {
    // First of all, so no new key press is posted while the objects are being taken down.
    unregister_hotkey();
    // The window and the tray follow the controller; the controller needs
    // the bridge and the service; the bridge the service.
    tray_.reset();
    window_.reset();
    controller_.reset();
    bridge_.reset();
    service_.reset();
}

void DefaultWindowApp::start() {
    // Returns at once; the engine is prepared from the event loop half a second later. With the
    // controller as context, the call is dropped if the controller is destroyed before then.
    QTimer::singleShot(ENGINE_HANDOVER_MS, controller_.get(), [c = controller_.get()] { c->prepare_engine(); });
    register_hotkey();
}

void DefaultWindowApp::register_hotkey() {
    // The hook's thread only posts; the toggle and its rules (debounce,
    // engine not ready yet) run on this thread.
    QPointer<DictationController> target(controller_.get());
    const auto registration = platform::global_hotkeys().add_hotkey(HOTKEY, [target] {
        // Posted to the application object rather than to the controller, so the hook's thread
        // need not reach into an object that may be going away. The pointer is tested on the
        // application's thread when the call runs, and a press that arrives too late does nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target] {
                if (target) target->toggle(DictationController::Trigger::HOTKEY);
            },
            Qt::QueuedConnection);
    });
    // Not fatal: the program goes on without the hotkey, and the button and tray still toggle.
    if (!registration) {
        log().warning("Hotkey registration error: " + registration.error);
        return;
    }
    hotkey_ = registration.id;
    log().info("Global hotkey Ctrl+Space registered");
}

void DefaultWindowApp::unregister_hotkey() {
    // Zero means that no hotkey is registered, which makes a second call harmless: go_down() and
    // the destructor both call this.
    if (!hotkey_) return;
    platform::global_hotkeys().remove_hotkey(hotkey_);
    hotkey_ = 0;
}

void DefaultWindowApp::show_window() {
    // showNormal also brings the window back from being minimised; raising and activating then put
    // it in front with the keyboard focus.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

bool DefaultWindowApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) {
        // The window never closes by itself: closing is quitting, and that
        // goes through the shutdown (after the event has been handled).
        event->ignore();
        QTimer::singleShot(0, this, &DefaultWindowApp::shutdown);
        // True stops the event here, so the window's own close handling does not see it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool DefaultWindowApp::ask_discard(QWidget* parent, AppState state) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Tellwise - Cannot Close"));
    box.setTextFormat(Qt::PlainText);
    box.setText(state == AppState::LISTENING    ? QStringLiteral("Recording is in progress!")
                : state == AppState::PROCESSING ? QStringLiteral("Transcription is in progress!")
                                                : QStringLiteral("Operation in progress!"));
    box.setInformativeText(QStringLiteral("Closing now will LOSE all recorded audio.\n\nChoose an option:"));
    QPushButton* keep = box.addButton(QStringLiteral("Continue Recording"), QMessageBox::RejectRole);
    keep->setMinimumWidth(150);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    QPushButton* discard = box.addButton(QStringLiteral("Discard && Close"), QMessageBox::AcceptRole);
    discard->setMinimumWidth(130);
    // Enter and Escape both mean keeping the recording, so audio is lost only by choosing the
    // other button.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // True only for the discard button; dismissing the box in another way counts as going on.
    return box.clickedButton() == discard;
}

void DefaultWindowApp::shutdown() {
    // While a transcription is awaited or the shutdown is running, further close requests have no
    // effect.
    if (shutting_down_ || waiting_) return;
    switch (controller_->request_close()) {
        case DictationController::CloseAnswer::ASK: {
            const AppState state = controller_->state();
            const bool discard =
                hooks_.confirm_discard ? hooks_.confirm_discard(state) : ask_discard(window_.get(), state);
            if (!discard) {
                log().info("Close cancelled - the recording goes on");
                // Neither flag has been set yet, so the user can try to close again later.
                return;
            }
            log().info("Discarding the recording and closing");
            controller_->discard_and_close();
            break;
        }
        case DictationController::CloseAnswer::WAIT:
            // The microphone went away mid-dictation: the window is IDLE but
            // the engine still turns its audio into text. Deleting the
            // session's chunks now would lose those words.
            log().info("Waiting for the transcription in progress before closing");
            // Cleared again when close_ready arrives, which then continues with go_down(). The
            // connection fires once, so a later signal cannot repeat it.
            waiting_ = true;
            connect(
                controller_.get(), &DictationController::close_ready, this,
                [this] {
                    waiting_ = false;
                    go_down();
                },
                Qt::SingleShotConnection);
            return;
        case DictationController::CloseAnswer::CLOSE:
            break;
    }
    go_down();
}

void DefaultWindowApp::go_down() {
    if (shutting_down_) return;
    shutting_down_ = true;
    log().info(RULE);
    log().info("TELLWISE SHUTDOWN INITIATED");
    log().info(RULE);
    // Goes before the engine, so that no key press asks for a new dictation while it is closing.
    guarded("Hotkey cleanup: ", [&] {
        unregister_hotkey();
        log().info("Global hotkeys unregistered");
    });
    // The engine stops on its command thread (after a start still loading
    // its model); the rest follows once it has.
    connect(bridge_.get(), &EngineBridge::closed, this, &DefaultWindowApp::finish, Qt::SingleShotConnection);
    // Called after the connection above is made, so the closed signal cannot be missed, even if it
    // comes during this call.
    bridge_->close();
}

void DefaultWindowApp::finish() {
    log().info("Audio capture stopped");
    // Runs only now that the engine has stopped, so it no longer records into the files being
    // removed. A failure is logged and the remaining steps still run.
    guarded("Audio cleanup error: ", [&] {
        if (const int deleted = cleanup_all_audio(); deleted > 0)
            log().info("Audio cleanup: " + std::to_string(deleted) + " files/folders removed");
    });
    guarded("Tray cleanup error: ", [&] {
        tray_->hide();
        log().info("Tray icon removed");
    });
    log().info("TELLWISE SHUTDOWN COMPLETE");
    log().info(RULE);
    QCoreApplication::quit();
    // quit() only asks the event loop to end. The default hook ends the process right here and
    // does not return; with a hook that returns, the loop ends by that request.
    hooks_.exit_process(0);
}

}  // namespace tellwise
