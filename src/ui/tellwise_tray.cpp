/*
 * Connects the dictation engine to a tray icon across threads. A toggle from the hotkey, the menu
 * or a click is queued on the worker, which calls the engine; the engine's events come back
 * through post() to the Qt thread, where colour, tooltip and message are updated. run() creates
 * the worker and sets receiver_ before the hotkey and menu can fire, and clears receiver_ under
 * post_mutex_ once the loop has ended. Tasks posted outside that span are dropped.
 */
#include "ui/tellwise_tray.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "config/config_notices.h"
#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "platform/global_hotkeys.h"
#include "ui/dictated_text.h"
#include "ui/qt_integration.h"
#include "ui/start_banner.h"
#include "ui/tray_icon_image.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.ui.tray"); }

constexpr int MESSAGE_MILLISECONDS = 10000;

QIcon icon_for(DictationState state) {
    const RgbaImage image = draw_tray_icon(tray_colour(state));
    const QImage view(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    // The view only borrows the pixels of the local image, with rows of width * 4 bytes and no
    // padding. copy() gives the picture its own memory before that image goes away.
    return QIcon(QPixmap::fromImage(view.copy()));
}

std::string upper(std::string text) {
    // The character is taken as unsigned because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

TellwiseTray::TellwiseTray() : TellwiseTray(get_settings()) {}

TellwiseTray::TellwiseTray(TellwiseSettings& settings)
    : settings_(settings), engine_(std::make_unique<TellwiseEngine>(settings)) {
    // The event is captured by value because the queued task runs after this callback has
    // returned, when the reference may no longer be valid. The text callback is not posted: it
    // copies on whichever thread calls it.
    engine_->set_callbacks([this](const DictationEvent& event) { post([this, event] { show_event(event); }); },
                           [](const std::string& text) { copy_dictated_text(text, "tellwise.ui.tray"); });
    engine_->set_status_callback([this](const std::string& status) {
        post([this, status] {
            if (icon_) icon_->setToolTip(QString::fromStdString("Tellwise - " + status));
        });
    });
}

TellwiseTray::~TellwiseTray() {
    // The worker's tasks call engine_, so the worker is shut down before the engine is destroyed.
    // It is null when run() was never called.
    if (worker_) worker_->shutdown();
    engine_.reset();
}

int TellwiseTray::run() {
    install_qt_message_logging();
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tellwise";
        static char* argv[] = {name, nullptr};
        own_application = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName("Tellwise");
    // There is no main window here; without this, closing some other last window could end the
    // loop while the icon is still in use.
    QApplication::setQuitOnLastWindowClosed(false);
    worker_ = std::make_unique<CommandThread>("EngineControl");

    // Serves as the target of the queued calls and the context of the connections below. It is
    // declared after own_application and therefore destroyed before it; its connections and
    // undelivered calls go with it.
    QObject receiver;
    {
        std::lock_guard lock(post_mutex_);
        receiver_ = &receiver;
    }

    std::fputs(start_banner().c_str(), stdout);
    const std::string hotkey = settings_.toggle_hotkey.get();
    platform::GlobalHotkeys& hooks = platform::global_hotkeys();
    const platform::HotkeyRegistration registration = hooks.add_hotkey(hotkey, [this] { toggle(); });
    // A failed registration is only logged, and the program goes on: the menu and a click on the
    // icon can still toggle.
    if (!registration) log().warning("Hotkey registration error: " + registration.error);
    std::printf("Hotkey: %s\nDouble-click tray icon or press hotkey to start\n%s\n", hotkey.c_str(),
                std::string(50, '-').c_str());
    std::fflush(stdout);

    // Declared before the icon, so it is destroyed after the icon that refers to it.
    QMenu menu;
    QAction* toggle_action = menu.addAction(TOGGLE_ITEM);
    menu.setDefaultAction(toggle_action);
    QAction* stats_action = menu.addAction(STATS_ITEM);
    menu.addSeparator();
    QAction* quit_action = menu.addAction(QUIT_ITEM);
    QObject::connect(toggle_action, &QAction::triggered, &receiver, [this] { toggle(); });
    QObject::connect(stats_action, &QAction::triggered, &receiver, [this] { show_stats(); });
    QObject::connect(quit_action, &QAction::triggered, &receiver, [this] { quit(); });

    QSystemTrayIcon icon(icon_for(DictationState::IDLE));
    icon_ = &icon;
    icon.setToolTip("Tellwise by Bravik");
    icon.setContextMenu(&menu);
    // A click runs the default item; the second click of a double click is
    // part of the same gesture.
    QObject::connect(&icon, &QSystemTrayIcon::activated, &receiver, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger) toggle();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log().warning("No system tray is running - the icon appears once one starts");
    icon.show();
    log().info("Tray icon shown");
    // A settings or profile file that did not load is told once, here.
    std::string notices;
    // The texts are joined into a single message with line breaks, so two notices "a" and "b"
    // appear as two lines of one balloon.
    for (const std::string& text : config_notices().take_unshown()) notices += (notices.empty() ? "" : "\n") + text;
    if (!notices.empty())
        icon.showMessage("Tellwise", QString::fromStdString(notices), QSystemTrayIcon::Warning, MESSAGE_MILLISECONDS);

    const int code = QApplication::exec();

    {
        // After this block no thread can queue a call to the local receiver, which is about to be
        // destroyed. The hotkey goes next and the worker is stopped last, so whatever a finishing
        // task still posts is dropped.
        std::lock_guard lock(post_mutex_);
        receiver_ = nullptr;
    }
    if (registration) hooks.remove_hotkey(registration.id);
    icon_ = nullptr;
    worker_->shutdown();
    return code;
}

void TellwiseTray::post(std::function<void()> task) {
    // The lock is held over both the check and the queuing, so run() cannot clear receiver_
    // between the two. The task itself runs later, without the lock.
    std::lock_guard lock(post_mutex_);
    if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
}

void TellwiseTray::toggle() {
    if (!worker_) return;
    const bool queued = worker_->post([this] {
        // This runs on the worker, so a failure is caught here and sent to the Qt thread for
        // display. An exception without a message is shown by its type name.
        try {
            engine_->toggle_keeping_speech();
        } catch (...) {
            const ExceptionDescription error = describe_exception(std::current_exception());
            const std::string message = error.message.empty() ? error.type_name : error.message;
            log().error("Could not start dictation: " + message);
            post([this, message] { show_problem(message); });
        }
    });
    if (!queued) log().info("Still busy with the last start or stop - ignoring this toggle");
}

void TellwiseTray::show_event(const DictationEvent& event) {
    // A queued event can be handled while there is no icon, so the pointer is checked when the
    // task runs, not when it is posted.
    if (!icon_) return;
    set_icon_colour(event.state);
    icon_->setToolTip(QString::fromStdString("Tellwise - " + upper(dictation_state_value(event.state))));
    // Only an error that carries a text opens a balloon; other events change just the colour and
    // the tooltip.
    if (event.state == DictationState::ERROR && !event.error.empty())
        icon_->showMessage("Tellwise", QString::fromStdString(event.error), QSystemTrayIcon::Warning,
                           MESSAGE_MILLISECONDS);
}

// Shows a toggle that threw in the same way as an engine event in the ERROR state, for failures
// that reach the tray as an exception instead of an event.
void TellwiseTray::show_problem(const std::string& message) {
    if (!icon_) return;
    set_icon_colour(DictationState::ERROR);
    icon_->setToolTip("Tellwise - ERROR");
    icon_->showMessage("Tellwise", QString::fromStdString(message), QSystemTrayIcon::Warning, MESSAGE_MILLISECONDS);
}

void TellwiseTray::set_icon_colour(DictationState state) {
    if (icon_) icon_->setIcon(icon_for(state));
}

// The figures go to standard output, not to a window. The audio time is rounded to one decimal, so
// 12.34 prints as 12.3.
void TellwiseTray::show_stats() {
    const EngineStats stats = engine_->stats();
    const std::string line(50, '=');
    std::printf("%s\nTellwise Statistics\n%s\n   Transcriptions: %lld\n   Total audio:    %.1f seconds\n%s\n",
                line.c_str(), line.c_str(), static_cast<long long>(stats.transcriptions), stats.total_duration,
                line.c_str());
    std::fflush(stdout);
}

void TellwiseTray::quit() {
    log().info("Quitting from the tray menu");
    // With the worker finished, no toggle can run alongside stop(). A standard exception from
    // stop() is logged and quitting continues; ending the loop then lets run() do the rest of the
    // clean-up.
    worker_->shutdown();  // a start in progress finishes first
    try {
        engine_->stop();
    } catch (const std::exception& e) {
        log().error(fmt::format("Stopping the engine failed: {}", e.what()));
    }
    if (icon_) icon_->hide();
    QApplication::quit();
}

}  // namespace tellwise
