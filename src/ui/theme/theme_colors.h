#pragma once
// The current theme's colours by role, read at each call, so one instance
// stays valid across theme changes.
//
//   const ThemeColors c = get_theme_colors();
//   label->setStyleSheet(QString("color: %1;").arg(c.qs("TEXT_PRIMARY")));
#include <QString>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tellwise {

class ThemeColors {
public:
    // The role (or, failing that, the shadow) named by `name` in capitals
    // ("TEXT_PRIMARY" reads text_primary, "GLOW" the glow shadow). A name the
    // current theme lacks throws std::out_of_range("Theme has no attribute
    // '<name>'").
    std::string get(std::string_view name) const;
    QString qs(std::string_view name) const { return QString::fromStdString(get(name)); }
};

ThemeColors get_theme_colors();

}  // namespace tellwise
