/*
 * Builds the start-up card from two fixed labels, a status label and a progress bar, all sized by
 * one scale factor taken from the primary screen. The constructor fixes the size and position
 * once; after that only set_status() changes the content, and finish() swaps the splash for the
 * real window. The labels have transparent backgrounds because paintEvent() draws the card behind
 * them.
 */
#include "ui/startup/splash_screen.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tellwise {
namespace {

constexpr const char* TITLE_COLOUR = "#ffffff";
constexpr const char* SUBTITLE_COLOUR = "#8B5CF6";
constexpr const char* STATUS_COLOUR = "#94a3b8";
constexpr const char* BAR_START = "#8B5CF6";
constexpr const char* BAR_END = "#FFB800";
constexpr const char* FONT_FAMILY = "'Segoe UI', sans-serif";

QLabel* label(const QString& text, const QString& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps Qt from interpreting a status that happens to look like markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(style);
    return l;
}

}  // namespace

SplashScreen::SplashScreen(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // The window is a rectangle but the card has rounded corners; this leaves the area outside
    // them see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Tellwise"));

    QScreen* screen = QGuiApplication::primaryScreen();
    // The factor is 0.8 times the pixel ratio, but at least 1. A ratio of 1 gives 0.8 and is
    // raised to 1.0, so the card is 320 x 200. A ratio of 2 gives 1.6, and 512 x 320 is then
    // capped to 480 x 300. The caps apply to the card only: margins and fonts keep growing with
    // the factor.
    scale_ = std::max(1.0, (screen ? screen->devicePixelRatio() : 1.0) * 0.8);
    const auto scaled = [this](double v) { return static_cast<int>(std::floor(v * scale_)); };
    const int width = std::min(scaled(320), 480);
    const int height = std::min(scaled(200), 300);
    setFixedSize(width, height);
    if (screen) {
        // The screen's own origin is added because the primary screen need not start at 0, 0. On a
        // 1920 x 1080 screen at the origin, a 320 x 200 card lands at 800, 440. Without a screen
        // the position is left to the system.
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
    }

    auto* layout = new QVBoxLayout(this);
    const int margin = scaled(30);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(scaled(12));
    layout->addSpacing(scaled(8));
    const QString base = QStringLiteral("background: transparent; font-family: %1;").arg(FONT_FAMILY);
    layout->addWidget(
        label(QStringLiteral("Tellwise"),
              base + QStringLiteral("color: %1; font-size: %2px; font-weight: bold;").arg(TITLE_COLOUR).arg(scaled(24)),
              this));
    layout->addWidget(label(
        QStringLiteral("by Bravik"),
        base + QStringLiteral("color: %1; font-size: %2px; font-weight: 500;").arg(SUBTITLE_COLOUR).arg(scaled(12)),
        this));
    layout->addSpacing(scaled(10));
    status_ = label(QStringLiteral("Loading..."),
                    base + QStringLiteral("color: %1; font-size: %2px;").arg(STATUS_COLOUR).arg(scaled(11)), this);
    layout->addWidget(status_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(scaled(4));
    // The first arg() fills both places marked %1 with the radius, then the two-string arg() fills
    // %2 and %3 with the gradient's ends.
    progress_->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255, 255, 255, 0.1); border: none; border-radius: %1px; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 %2, stop:1 %3); border-radius: %1px; }")
            .arg(scaled(2))
            .arg(BAR_START, BAR_END));
    layout->addWidget(progress_);
}

void SplashScreen::set_status(const QString& text, std::optional<int> progress) {
    status_->setText(text);
    // Without a value the bar stays where it was; a value outside the range is limited, so 130
    // shows as 100.
    if (progress) progress_->setValue(std::clamp(*progress, 0, 100));
    // repaint() draws immediately, while update() would only queue the drawing. Handling events
    // afterwards can also run other pending handlers before this call returns.
    repaint();
    QCoreApplication::processEvents();
}

void SplashScreen::finish(QWidget* main_window) {
    if (main_window) {
        // The main window is shown before the splash closes, so there is no gap with nothing on
        // screen. A null window just closes the splash.
        main_window->show();
        main_window->raise();
        main_window->activateWindow();
    }
    close();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1 px outline on whole pixels inside the widget: a width of
    // 320 gives edges at 0.5 and 319.5. The corner radius of 20 does not follow scale_.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.fillPath(path, QColor::fromRgba(CARD_FILL));
    painter.setPen(QColor::fromRgba(CARD_OUTLINE));
    painter.drawPath(path);
}

}  // namespace tellwise
