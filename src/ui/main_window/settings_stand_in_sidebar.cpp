/*
 * Fills the right sidebar with a title and one export item whose click only emits a signal, so the
 * export itself runs wherever that signal is connected.
 */
#include "ui/main_window/settings_stand_in_sidebar.h"

#include <QPushButton>

#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/main_window/window_geometry.h"

namespace tellwise {

SettingsStandInSidebar::SettingsStandInSidebar(QWidget* parent)
    : ExternalSidebar(QStringLiteral("right"), window_geometry::SETTINGS_WIDTH, 400, parent) {
    export_ = add_nav_item(QStringLiteral("📤"), QString(), QStringLiteral("export"), [this] {
        // Clears the check before the signal goes out, so the item does not stay marked after the
        // click.
        export_->setChecked(false);
        emit export_history_clicked();
    });
    add_stretch();
    // Needs export_ assigned above, since it writes that button's label.
    retranslate();
}

SettingsStandInSidebar::~SettingsStandInSidebar() = default;

void SettingsStandInSidebar::retranslate() {
    set_title(QStringLiteral("⚙"), QString::fromStdString(t(keys::SIDEBAR_SETTINGS)));
    export_->setText(QStringLiteral("  📤    %1").arg(QString::fromStdString(t(keys::SETTINGS_EXPORT_HISTORY))));
}

}  // namespace tellwise
