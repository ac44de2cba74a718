/*
 * Runs dictation from a system tray icon with a menu, tooltips and balloon messages. run() makes
 * sure a QApplication exists, calls open() to build the bridge, menu and icon, and blocks in the
 * event loop. The menu and the icon send commands to the EngineBridge, whose signals come back to
 * update the icon and its tooltip. Quitting takes two steps: quit() asks the bridge to close, and
 * its closed signal leads to finish(), which ends the loop. run() then frees everything while the
 * application still exists.
 */
#include "ui/tray/tellwise_tray.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/config_notices.h"
#include "config/settings_manager.h"
#include "core/logging_config.h"
#include "ui/bridge/dictated_text.h"
#include "ui/bridge/dictation_engine.h"
#include "ui/bridge/start_banner.h"
#include "ui/tray/tray_icon_image.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.ui.tray");
}

constexpr int MESSAGE_MILLISECONDS = 10000;

QIcon icon_for(DictationState state) {
    const RgbaImage image = draw_tray_icon(tray_colour(state));
    // The view does not own the pixels, and a row is width x 4 bytes because RGBA8888 uses four
    // bytes per pixel.
    const QImage view(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    // copy() gives the pixmap conversion its own pixels, independent of the local image that ends
    // with this function.
    return QIcon(QPixmap::fromImage(view.copy()));
}

std::string upper(std::string text) {
    // Taken as unsigned char because std::toupper is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

TellwiseTray::TellwiseTray() : TellwiseTray(get_settings()) {}

TellwiseTray::TellwiseTray(TellwiseSettings& settings) : TellwiseTray(settings, make_dictation_engine(settings)) {}

// Only stores its arguments. show_stats() and quit() use bridge_ unchecked, so open() must have
// run before them.
TellwiseTray::TellwiseTray(TellwiseSettings& settings, std::unique_ptr<DictationService> service)
    : settings_(settings), service_(std::move(service)) {}

TellwiseTray::~TellwiseTray() {
    // The icon goes before the menu because setContextMenu does not take ownership of it. After
    // run() these resets find nothing left to free.
    icon_.reset();
    menu_.reset();
    bridge_.reset();  // removes its callbacks and joins its command thread
}

int TellwiseTray::run() {
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) {
        // QApplication keeps using argc and argv, so they must live as long as it does; plain
        // locals of this block would be gone before exec().
        static int argc = 1;
        static char name[] = "tellwise";
        static char* argv[] = {name, nullptr};
        own_application = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName("Tellwise");
    // Otherwise closing the last window would end the event loop and take the tray icon with it.
    QApplication::setQuitOnLastWindowClosed(false);
    open();
    const int code = QApplication::exec();
    // Must happen before return, which destroys own_application: a QMenu is a widget and may not
    // outlive the QApplication.
    icon_.reset();
    menu_.reset();
    bridge_.reset();
    return code;
}

void TellwiseTray::open() {
    bridge_ = std::make_unique<EngineBridge>(*service_);
    EngineBridge* bridge = bridge_.get();
    // The bridge is the context object of these connections, so they end with it and no slot
    // reaches this tray through a destroyed bridge. They are made before the icon exists, which is
    // why the slots test icon_.
    QObject::connect(bridge, &EngineBridge::state_changed, bridge, [this](const DictationEvent& e) { show_event(e); });
    // The tray shows no text; the clipboard holds it for pasting.
    QObject::connect(bridge, &EngineBridge::transcription, bridge,
                     [](const QString& text) { copy_dictated_text(text.toStdString(), "tellwise.ui.tray"); });
    QObject::connect(bridge, &EngineBridge::status, bridge, [this](const QString& status) {
        if (icon_) icon_->setToolTip("Tellwise - " + status);
    });
    QObject::connect(bridge, &EngineBridge::command_failed, bridge, [this](const QString& m) { show_problem(m); });
    QObject::connect(bridge, &EngineBridge::closed, bridge, [this] { finish(); });

    std::fputs(start_banner().c_str(), stdout);
    const std::string hotkey = settings_.toggle_hotkey.get();
    // A hotkey that cannot be bound is only logged; the menu and the icon still toggle dictation.
    if (const std::string error = bridge->bind_toggle_hotkey(hotkey); !error.empty())
        log().warning("Hotkey registration error: " + error);
    std::printf("Hotkey: %s\nDouble-click tray icon or press hotkey to start\n%s\n", hotkey.c_str(),
                std::string(50, '-').c_str());
    // Redirected output is usually block-buffered, so without the flush these lines could stay
    // unseen while the event loop runs.
    std::fflush(stdout);

    menu_ = std::make_unique<QMenu>();
    QAction* toggle_action = menu_->addAction(TOGGLE_ITEM);
    menu_->setDefaultAction(toggle_action);
    QAction* stats_action = menu_->addAction(STATS_ITEM);
    menu_->addSeparator();
    QAction* quit_action = menu_->addAction(QUIT_ITEM);
    QObject::connect(toggle_action, &QAction::triggered, bridge, [bridge] { bridge->toggle(); });
    QObject::connect(stats_action, &QAction::triggered, bridge, [this] { show_stats(); });
    QObject::connect(quit_action, &QAction::triggered, bridge, [this] { quit(); });

    icon_ = std::make_unique<QSystemTrayIcon>(icon_for(DictationState::IDLE));
    icon_->setToolTip("Tellwise by Bravik");
    icon_->setContextMenu(menu_.get());
    // A click runs the default item; the second click of a double click is
    // part of the same gesture.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, bridge, [bridge](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger) bridge->toggle();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log().warning("No system tray is running - the icon appears once one starts");
    // Comes before the notices below, since Qt shows no balloon for an icon that is not visible.
    icon_->show();
    log().info("Tray icon shown");
    // A settings or profile file that did not load is told once, here.
    std::string notices;
    // Joins with line breaks between entries only: "A" and "B" give "A", a line break, then "B".
    for (const std::string& text : config_notices().take_unshown()) notices += (notices.empty() ? "" : "\n") + text;
    if (!notices.empty())
        icon_->showMessage("Tellwise", QString::fromStdString(notices), QSystemTrayIcon::Warning, MESSAGE_MILLISECONDS);
}

void TellwiseTray::show_event(const DictationEvent& event) {
    if (!icon_) return;
    icon_->setIcon(icon_for(event.state));
    // Shares the tooltip with the status signal, so whichever arrives last is what the user sees.
    icon_->setToolTip(QString::fromStdString("Tellwise - " + upper(dictation_state_value(event.state))));
    if (event.state == DictationState::ERROR && !event.error.empty())
        icon_->showMessage("Tellwise", QString::fromStdString(event.error), QSystemTrayIcon::Warning,
                           MESSAGE_MILLISECONDS);
}

void TellwiseTray::show_problem(const QString& message) {
    if (!icon_) return;
    // Set without a state event, so the error icon stays until the next state_changed redraws it.
    icon_->setIcon(icon_for(DictationState::ERROR));
    icon_->setToolTip("Tellwise - ERROR");
    icon_->showMessage("Tellwise", message, QSystemTrayIcon::Warning, MESSAGE_MILLISECONDS);
}

void TellwiseTray::show_stats() {
    const EngineStats stats = bridge_->stats();
    const std::string line(50, '=');
    // The count is cast because %lld requires a long long. One decimal is printed, so 12.34
    // seconds reads 12.3.
    std::printf("%s\nTellwise Statistics\n%s\n   Transcriptions: %lld\n   Total audio:    %.1f seconds\n%s\n",
                line.c_str(), line.c_str(), static_cast<long long>(stats.transcriptions), stats.total_duration,
                line.c_str());
    std::fflush(stdout);
}

void TellwiseTray::quit() {
    log().info("Quitting from the tray menu");
    // A start still loading its model finishes first; the menu stays alive
    // meanwhile, and the icon goes once the engine has stopped.
    bridge_->close();
}

void TellwiseTray::finish() {
    if (icon_) icon_->hide();
    // Makes exec() return 0, after which run() does its cleanup.
    QApplication::quit();
}

}  // namespace tellwise
