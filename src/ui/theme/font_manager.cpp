/*
 * Registers the shipped font files with Qt and turns preset ids into QFont objects. The widget
 * setters and get_user_font go through get_font_from_preset, which ends in font_for, where the
 * family is looked up. Registration runs in the constructor so that it comes before that lookup;
 * the other way round, a shipped family that is not installed would count as missing. Loading
 * problems are only logged, and the affected preset then shows in its fallback.
 */
#include "ui/theme/font_manager.h"

#include <QFontDatabase>
#include <QTextEdit>
#include <QWidget>
#include <mutex>

#include <fmt/format.h>

#include "config/font_presets.h"
#include "config/user_profile.h"
#include "core/logging_config.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.fonts");
}

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void load_bundled_fonts() {
    const fs::path dir = get_fonts_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        log().warning(fmt::format("Fonts directory not found: {} - using system fonts", dir.string()));
        return;
    }
    for (const BundledFont& font : BUNDLED_FONTS) {
        const fs::path path = dir / font.file;
        // A shipped file may be absent, so it is passed over without a log line; the error_code
        // overload keeps a failing check from throwing.
        if (!fs::exists(path, ec)) continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
        if (id < 0) {
            log().warning(fmt::format("Failed to load font {} from {}", font.family, path.string()));
            continue;
        }
        log().debug(fmt::format("Loaded font {} from {} ({})", font.family, path.string(),
                                QFontDatabase::applicationFontFamilies(id).join(", ").toStdString()));
    }
}

QFont font_for(const FontPreset& preset) {
    QString family = qstr(preset.font_family);
    // Qt would silently substitute a font of its own for an unknown family, so the choice is made
    // here, ending at Segoe UI when the preset names no fallback.
    if (!QFontDatabase::hasFamily(family))
        family = preset.fallback_family.empty() ? QStringLiteral("Segoe UI") : qstr(preset.fallback_family);
    QFont font(family);
    font.setPointSize(preset.font_size);
    font.setWeight(qt_font_weight(preset.font_weight));
    return font;
}

}  // namespace

fs::path get_fonts_path() {
    return get_resource_path(fs::path("tellwise") / "assets" / "fonts");
}

// Weights between the steps round up: 450 fails the test for 400, passes the one for 500 and gives
// Medium.
QFont::Weight qt_font_weight(int w) {
    if (w <= 300) return QFont::Light;
    if (w <= 400) return QFont::Normal;
    if (w <= 500) return QFont::Medium;
    if (w <= 600) return QFont::DemiBold;
    if (w <= 700) return QFont::Bold;
    return QFont::ExtraBold;
}

FontManager::FontManager() {
    static std::once_flag loaded;
    std::call_once(loaded, load_bundled_fonts);
}

QFont FontManager::get_user_font() const {
    return get_font_from_preset(get_font_preset_id());
}

QFont FontManager::get_font_from_preset(std::string_view preset_id) const {
    return font_for(get_preset(preset_id));
}

void FontManager::apply_to_widget(QWidget* widget, std::optional<std::string_view> preset_id) const {
    if (widget) widget->setFont(preset_id ? get_font_from_preset(*preset_id) : get_user_font());
}

void FontManager::apply_to_text_edit(QTextEdit* text_edit, std::optional<std::string_view> preset_id) const {
    apply_to_widget(text_edit, preset_id);
}

QStringList FontManager::get_available_fonts() const {
    return QFontDatabase::families();
}

FontManager& get_font_manager() {
    static FontManager manager;
    return manager;
}

}  // namespace tellwise
