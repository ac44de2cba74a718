/*
 * Brings the windowed program up in a fixed order: logging, the Qt application and its look, the
 * splash, the settings, the default window and last the event loop. The splash must come after the
 * application object, since Qt widgets need one, and its status line is advanced between the slow
 * steps on this same thread. Control then stays in the event loop until the process ends.
 */
#include "ui/startup/run_with_splash.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <memory>

#include "config/settings_manager.h"
#include "config/tellwise_settings.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "ui/bridge/dictation_engine.h"
#include "ui/main_window/tellwise_window.h"
#include "ui/startup/default_window_app.h"
#include "ui/startup/splash_screen.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.ui.splash");
}

}  // namespace

void apply_windowed_application_look() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette is copied after the style is set and only four roles are changed, so the other
    // roles keep the values in force under Fusion.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    palette.setColor(QPalette::Base, QColor(0, 0, 0, 0));
    palette.setColor(QPalette::WindowText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Text, QColor(0xff, 0xff, 0xff));
    QApplication::setPalette(palette);
}

void run_with_splash() {
    init_logging();
    log().info("Starting Tellwise with splash screen...");

    // QApplication keeps referring to argc and argv for its whole life, so they are static rather
    // than locals of this call.
    static int argc = 1;
    static char name[] = "tellwise";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) own_application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tellwise"));
    apply_windowed_application_look();

    auto splash = std::make_unique<SplashScreen>();
    splash->show();
    // The event loop is not running yet; handling the pending events here lets the splash appear
    // before the settings are read.
    QCoreApplication::processEvents();
    log().info("Splash screen shown");

    splash->set_status(QStringLiteral("Loading UI components..."), 25);
    TellwiseSettings& settings = get_settings();
    // An empty setting counts as "default". The name selects only the log lines below: both
    // branches go on to open the same window.
    const std::string skin = settings.ui_skin.get().empty() ? std::string("default") : settings.ui_skin.get();
    log().info("UI skin from settings: '" + skin + "'");

    splash->set_status(QStringLiteral("Creating window..."), 40);
    if (skin == "frost") {
        log().info("Loading Frost UI...");
        log().warning("The frost skin is not part of this build yet - opening the default window");
    } else {
        log().info("Loading Default UI...");
    }
    // The process ends through the window's shutdown (or the loop below),
    // never by unwinding this: the engine's threads are not joined there.
    auto* app = new DefaultWindowApp(settings, make_dictation_engine(settings));

    splash->set_status(QStringLiteral("Ready!"), 100);
    splash->finish(&app->window());
    log().info("Window shown: '" + app->window().windowTitle().toStdString() + "'");
    // finish() has only closed the splash. Its deletion is left to the event loop started below,
    // and release() keeps the unique_ptr from deleting it as well.
    splash.release()->deleteLater();

    // The first-run wizard is not part of this build yet.
    app->start();
    const int code = QApplication::exec();
    // This call does not return, so the destructor of own_application does not run while the
    // window still exists.
    exit_process_now(code);
}

}  // namespace tellwise
