#pragma once
// The Qt front ends' hooks into the process services: Qt's own diagnostics
// go to our logs, and a second instance shows a Qt message box.
namespace tellwise {

// Routes Qt's messages (qDebug ... qFatal) to the "tellwise.qt" logger, now
// and whenever the crash handler is installed again. Call before the Qt
// application is created.
void install_qt_message_logging();

// The already-running message as a Qt message box (creating the Qt
// application when there is none). False when no window can be shown here,
// so the caller prints the message instead.
bool show_already_running_message_box();

// Makes show_already_running_message_box the process's already-running message.
void install_already_running_message_box();

}  // namespace tellwise
