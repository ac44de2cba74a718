#pragma once
// The first window a user sees: a small rounded dark card with the
// program's name, a status line and a thin progress bar, centred on the
// primary screen while the start-up builds the real window.
//
//   tellwise::SplashScreen splash;
//   splash.show();
//   splash.set_status("Loading UI components...", 25);   // painted at once
//   ...
//   splash.finish(window);                               // shows it, closes the splash
//
// User-interface thread only.
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;

namespace tellwise {

class SplashScreen : public QWidget {
    Q_OBJECT

public:
    explicit SplashScreen(QWidget* parent = nullptr);

    // Sets the line (and the bar, when given, 0..100) and handles pending
    // events so the change shows even while the start-up keeps the thread busy.
    void set_status(const QString& text, std::optional<int> progress = std::nullopt);
    // Shows, raises and activates the window, then closes the splash.
    void finish(QWidget* main_window);

    double scale() const { return scale_; }
    QLabel* status_label() const { return status_; }
    QProgressBar* progress_bar() const { return progress_; }

    // The colours the splash is drawn in: it comes before any theme.
    static constexpr QRgb CARD_FILL = 0xf00f0f19;  // rgba(15, 15, 25, 240)
    static constexpr QRgb CARD_OUTLINE = 0x1effffff;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double scale_ = 1.0;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace tellwise
