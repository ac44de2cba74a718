#pragma once
// A short "Copied!" notice over the bottom of its parent. Showing it again
// while it is up keeps it up for the full time from the latest call.
//
// User-interface thread only.
#include <QLabel>
#include <QTimer>

namespace tellwise {

class CopyFeedback : public QLabel {
    Q_OBJECT

public:
    static constexpr int SHOW_MS = 1200;
    static constexpr int BOTTOM_OFFSET = 60;

    explicit CopyFeedback(QWidget* parent = nullptr);
    ~CopyFeedback() override;

    void show_feedback();

    const QTimer& hide_timer() const { return hide_timer_; }

private:
    QTimer hide_timer_;
};

}  // namespace tellwise
