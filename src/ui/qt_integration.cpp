/*
 * Connects Qt to two process-wide services by handing each a callback: one installs a handler that
 * passes Qt's diagnostics to the log, the other shows the already-running notice as a message box.
 */
#include "ui/qt_integration.h"

#include <QApplication>
#include <QMessageBox>
#include <QtGlobal>

#include <memory>

#include "core/crash_handler.h"
#include "core/single_instance.h"
#include "platform/desktop_session.h"

namespace tellwise {
namespace {

void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageKind kind = QtMessageKind::DEBUG;
    switch (type) {
        case QtDebugMsg: kind = QtMessageKind::DEBUG; break;
        case QtInfoMsg: kind = QtMessageKind::INFO; break;
        case QtWarningMsg: kind = QtMessageKind::WARNING; break;
        case QtCriticalMsg: kind = QtMessageKind::CRITICAL; break;
        case QtFatalMsg: kind = QtMessageKind::FATAL; break;
    }
    log_qt_message(kind, message.toStdString(), context.file, context.line);
}

}  // namespace

void install_qt_message_logging() {
    // Registered before install_crash_handler, so the installer is already in place when the crash
    // handler is set up.
    set_toolkit_message_handler_installer([] {
        qInstallMessageHandler(forward_qt_message);
        return true;
    });
    install_crash_handler();
}

bool show_already_running_message_box() {
    // Declared before the box so that it is destroyed after it; an application made here ends when
    // the function returns.
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) {
        // Without a display Qt would end the process instead of failing.
        if (!platform::has_graphical_session() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // instead of locals of this block.
        static int argc = 1;
        static char name[] = "tellwise";
        static char* argv[] = {name, nullptr};
        own_application = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(QMessageBox::Warning, "Tellwise", "Tellwise is already running!", QMessageBox::Ok);
    box.setInformativeText("Only one instance of Tellwise can run at a time.\n\n"
                           "Check your system tray for the existing instance.");
    box.exec();
    return true;
}

void install_already_running_message_box() {
    set_already_running_presenter(show_already_running_message_box);
}

}  // namespace tellwise
