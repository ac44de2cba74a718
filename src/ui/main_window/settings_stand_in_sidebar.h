#pragma once
// The right sidebar of the default window until the settings sidebar exists:
// its frame, title and the one action the window needs from it now, the
// history export. User-interface thread only.
#include "ui/components/external_sidebar.h"

namespace tellwise {

class SettingsStandInSidebar : public ExternalSidebar {
    Q_OBJECT

public:
    explicit SettingsStandInSidebar(QWidget* parent = nullptr);
    ~SettingsStandInSidebar() override;

    void retranslate();
    QPushButton* export_button() const { return export_; }

signals:
    void export_history_clicked();

private:
    QPushButton* export_ = nullptr;
};

}  // namespace tellwise
