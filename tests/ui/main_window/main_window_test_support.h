#pragma once
// Shared by the default window's widget tests: a history store in a
// temporary folder, the window on a known screen area, and mouse events
// sent the way a real press reaches the window (to the child under the
// point, propagating up).
#include <QApplication>
#include <QColor>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>

#include "history/history_store.h"
#include "i18n/translation_manager.h"
#include "support/test_support.h"
#include "ui/main_window/tellwise_window.h"
#include "ui/theme/theme_manager.h"

namespace tellwise::test {

inline const QRect SCREEN_1040(0, 0, 1920, 1040);

inline bool near_colour(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(QColor c) {
    return c.name(QColor::HexArgb).toStdString();
}

// A mouse event at `local` of `target`, with an explicit screen position.
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press at `local` of the window, delivered to the child under it.
inline void press_window_at(QWidget& window, QPoint local, QPoint global) {
    QWidget* target = window.childAt(local);
    if (!target) target = &window;
    send_mouse(target, QEvent::MouseButtonPress, target->mapFrom(&window, local), global, Qt::LeftButton,
               Qt::LeftButton);
}

class WindowFixture {
public:
    WindowFixture() : store_(std::make_unique<history::HistoryStore>(dir_.path() / "history.json")) {
        ThemeManager::reset_for_tests();
        get_translator().set_language("en");
    }
    ~WindowFixture() {
        window_.reset();
        ThemeManager::reset_for_tests();
        get_translator().set_language("en");
    }

    TellwiseWindow& make_window(HistorySidebar::Dialogs dialogs = {}) {
        window_ = std::make_unique<TellwiseWindow>(TellwiseWindow::Parts{.history = *store_,
                                                                         .user_name = QStringLiteral("ab"),
                                                                         .model_name = QStringLiteral("base"),
                                                                         .dialogs = std::move(dialogs),
                                                                         .available_area = SCREEN_1040});
        return *window_;
    }

    history::HistoryStore& store() { return *store_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::unique_ptr<TellwiseWindow>& window() { return window_; }

private:
    TempDir dir_;
    std::unique_ptr<history::HistoryStore> store_;
    std::unique_ptr<TellwiseWindow> window_;
};

}  // namespace tellwise::test
