#pragma once
// The default window's tray icon: a dot in the colour of the window's state
// and a menu to show the window, toggle the recording and quit. It decides
// nothing itself: each item is a signal for the window's owner.
//
//   DefaultWindowTray tray;
//   connect(&controller, &DictationController::state_changed, &tray, &DefaultWindowTray::show_state);
//   connect(&tray, &DefaultWindowTray::quit_requested, &app, &DefaultWindowApp::shutdown);
//   tray.show();
//
// User-interface thread only.
#include <QImage>
#include <QObject>
#include <memory>

#include "ui/theme/theme_registry.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tellwise {

class DefaultWindowTray : public QObject {
    Q_OBJECT

public:
    explicit DefaultWindowTray(QObject* parent = nullptr);
    ~DefaultWindowTray() override;

    void show();
    void hide();
    void show_state(tellwise::AppState state);
    AppState state() const { return state_; }

    // 32 x 32, transparent, a 24 px dot at (4, 4) in the state's colour.
    static QImage icon_image(AppState state);
    static QColor state_colour(AppState state);

    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }

    // The menu's items as the user sees them (fixed, not translated).
    static constexpr const char* SHOW_ITEM = "Show Tellwise";
    static constexpr const char* TOGGLE_ITEM = "Toggle Recording";
    static constexpr const char* QUIT_ITEM = "Beenden";

signals:
    void show_requested();
    void toggle_requested();
    void quit_requested();

private:
    AppState state_ = AppState::IDLE;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tellwise
