/*
 * Turns menu clicks and double clicks on the icon into signals for the owner, and shows the state
 * it is given as a coloured dot. The constructor prepares the menu and the picture for the initial
 * IDLE state, but the icon stays invisible until show() is called. A later state travels from
 * show_state() through icon_image() and state_colour() to the icon.
 */
#include "ui/startup/default_window_tray.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/logging_config.h"
#include "ui/theme/palette.h"

namespace tellwise {
namespace {

QColor colour(std::string_view hex) {
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

}  // namespace

DefaultWindowTray::DefaultWindowTray(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    QAction* show_action = menu_->addAction(QString::fromLatin1(SHOW_ITEM));
    QAction* toggle_action = menu_->addAction(QString::fromLatin1(TOGGLE_ITEM));
    menu_->addSeparator();
    QAction* quit_action = menu_->addAction(QString::fromLatin1(QUIT_ITEM));
    connect(show_action, &QAction::triggered, this, &DefaultWindowTray::show_requested);
    connect(toggle_action, &QAction::triggered, this, &DefaultWindowTray::toggle_requested);
    // Queued: the shutdown may end the process, which must not happen
    // inside the menu's own event handling.
    connect(quit_action, &QAction::triggered, this, &DefaultWindowTray::quit_requested, Qt::QueuedConnection);

    icon_->setIcon(QIcon(QPixmap::fromImage(icon_image(state_))));
    icon_->setToolTip(QStringLiteral("Tellwise AI"));
    // The icon does not take ownership of the menu; menu_ has to keep it alive for as long as the
    // icon exists.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick) emit show_requested();
    });
}

DefaultWindowTray::~DefaultWindowTray() {
    icon_.reset();  // it refers to the menu
    menu_.reset();
}

void DefaultWindowTray::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        get_logger("tellwise.ui.tray").warning("No system tray is running - the icon appears once one starts");
    icon_->show();
}

void DefaultWindowTray::hide() {
    icon_->hide();
}

void DefaultWindowTray::show_state(AppState state) {
    // A repeated state returns before anything is painted. The constructor has already drawn IDLE,
    // so a first call with IDLE changes nothing either.
    if (state == state_) return;
    state_ = state;
    icon_->setIcon(QIcon(QPixmap::fromImage(icon_image(state))));
}

QColor DefaultWindowTray::state_colour(AppState state) {
    switch (state) {
        case AppState::LISTENING:
            return colour(Colors::RECORDING);
        case AppState::PROCESSING:
            return colour(Colors::PRIMARY);
        case AppState::IDLE:
            break;
    }
    return colour(Colors::TEXT_MUTED);
}

QImage DefaultWindowTray::icon_image(AppState state) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so it is cleared before the dot is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state_colour(state));
    // The circle spans 4 to 28 on both axes, which leaves a 4 px border inside the 32 px image for
    // the smoothed edge.
    painter.drawEllipse(QRectF(4, 4, 24, 24));
    return image;
}

}  // namespace tellwise
