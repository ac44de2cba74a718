#pragma once
// The statistics at the bottom of a sidebar: a header and up to three
// label/value rows (recordings, total words, sessions; the third hidden until
// update_sessions shows it). The header and labels follow the interface
// language; the values are the caller's and survive a language change.
//
// User-interface thread only.
#include <QFrame>
#include <QString>

class QLabel;
class QWidget;

namespace tellwise {

class StatsSection : public QFrame {
    Q_OBJECT

public:
    explicit StatsSection(QWidget* parent = nullptr);
    ~StatsSection() override;

    void update_duration(const QString& text);
    void update_words(int count);
    // Also shows the third row.
    void update_sessions(int count);
    // Back to the recordings and words labels, third row hidden.
    void show_recordings_mode();

    void update_theme();

    QLabel* header_label() const { return header_; }
    QLabel* row_label(int row) const { return labels_[row]; }
    QLabel* row_value(int row) const { return values_[row]; }
    bool is_row_shown(int row) const;

private:
    void retranslate();

    QWidget* separator_ = nullptr;
    QLabel* header_ = nullptr;
    QWidget* rows_[3] = {};
    QLabel* labels_[3] = {};
    QLabel* values_[3] = {};
};

}  // namespace tellwise
