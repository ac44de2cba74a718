#include "ui/components/copy_feedback.h"

namespace tellwise {

CopyFeedback::CopyFeedback(QWidget* parent) : QLabel(parent) {
    setText(QStringLiteral("Copied!"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(
        QStringLiteral("QLabel { color: white; font-weight: bold; background-color: rgba(34, 197, 94, 0.9);"
                       " padding: 8px 16px; border-radius: 6px; }"));
    adjustSize();
    hide();
    // One timer restarted by each call: a notice shown twice in a row stays
    // up for the whole time after the second.
    hide_timer_.setSingleShot(true);
    hide_timer_.setInterval(SHOW_MS);
    connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
}

CopyFeedback::~CopyFeedback() = default;

void CopyFeedback::show_feedback() {
    if (QWidget* p = parentWidget()) move((p->width() - width()) / 2, p->height() - BOTTOM_OFFSET);
    show();
    raise();
    hide_timer_.start();
}

}  // namespace tellwise
