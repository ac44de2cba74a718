/*
 * Looks presets up by a linear scan of the constant table in the header; the references and the
 * span point into that table, so they stay valid for the whole run.
 */
#include "config/font_presets.h"

namespace tellwise {

const FontPreset& get_preset(std::string_view id) {
    for (const FontPreset& p : FONT_PRESETS)
        if (p.id == id) return p;
    for (const FontPreset& p : FONT_PRESETS)
        if (p.id == DEFAULT_PRESET) return p;
    return FONT_PRESETS.front();
}

std::span<const FontPreset> get_all_presets() {
    return FONT_PRESETS;
}

std::vector<std::string> get_preset_ids() {
    std::vector<std::string> ids;
    ids.reserve(FONT_PRESETS.size());
    for (const FontPreset& p : FONT_PRESETS) ids.emplace_back(p.id);
    return ids;
}

}  // namespace tellwise
