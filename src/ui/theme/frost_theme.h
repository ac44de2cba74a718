#pragma once
// The frost skin's fixed light look: the palette C every frost widget paints
// with, FROST_THEME (colours, dimensions, fonts, soft shadows) and three
// style-sheet builders. It does not follow ThemeManager: the default skin's
// arctic_frost theme is a different thing.
//
//   using namespace tellwise::frost;
//   button->setStyleSheet(get_frost_button_style("primary"));
//   const QString family = get_user_font_family();        // ask again at each restyle
//   const QtShadowParams s = NeumorphicShadows::get_qt_shadow_params("small");
//
// Sizes in pixels, durations in milliseconds. Where a widget's own numbers
// differ from FrostDimensions, the widget's hold. User-interface thread only.
#include <QColor>
#include <QString>
#include <string_view>

namespace tellwise {
struct FontPreset;
}

namespace tellwise::frost {

// The palette frost widgets paint and style with.
namespace C {
inline constexpr std::string_view BG = "#eef2f6";
inline constexpr std::string_view BG_DARK = "#e2e8f0";
inline constexpr std::string_view SURFACE = "#ffffff";
inline constexpr std::string_view TEXT_PRIMARY = "#334155";
inline constexpr std::string_view TEXT_SECONDARY = "#64748b";
inline constexpr std::string_view TEXT_DIM = "#94a3b8";
inline constexpr std::string_view ACCENT = "#3b82f6";
inline constexpr std::string_view ACCENT_LIGHT = "rgba(59, 130, 246, 0.15)";
inline constexpr std::string_view DANGER = "#ef4444";
inline constexpr std::string_view SUCCESS = "#22c55e";
inline constexpr std::string_view SHADOW_LIGHT = "#ffffff";
inline constexpr std::string_view SHADOW_DARK = "#cad0d9";
inline constexpr std::string_view SIDEBAR_BG = "#e8ecf0";
}  // namespace C

struct FrostColors {
    static constexpr std::string_view BG = "#eef2f6";
    static constexpr std::string_view BG_MAIN = "#eef2f6";
    static constexpr std::string_view BG_DARK = "#e2e8f0";
    static constexpr std::string_view BG_INNER = "#f1f5f9";
    static constexpr std::string_view SURFACE = "#ffffff";
    static constexpr std::string_view SIDEBAR_BG = "#e8ecf0";
    static constexpr std::string_view TEXT_PRIMARY = "#334155";
    static constexpr std::string_view TEXT_SECONDARY = "#475569";
    static constexpr std::string_view TEXT_DIM = "#94a3b8";
    static constexpr std::string_view ACCENT = "#3b82f6";
    static constexpr std::string_view ACCENT_LIGHT = "rgba(59, 130, 246, 0.15)";
    static constexpr std::string_view ACCENT_HOVER = "#2563eb";
    static constexpr std::string_view BORDER = "rgba(148, 163, 184, 0.2)";
    static constexpr std::string_view BORDER_ACTIVE = "#3b82f6";
    static constexpr std::string_view DANGER = "#f87171";
    static constexpr std::string_view DANGER_HOVER = "#ef4444";
    static constexpr std::string_view DANGER_LIGHT = "rgba(239, 68, 68, 0.15)";
    static constexpr std::string_view SUCCESS = "#22c55e";
    static constexpr std::string_view SUCCESS_LIGHT = "rgba(34, 197, 94, 0.15)";
    static constexpr std::string_view WARNING = "#f59e0b";
    static constexpr std::string_view SHADOW_LIGHT = "#ffffff";
    static constexpr std::string_view SHADOW_DARK = "#cad0d9";
    static constexpr std::string_view SHADOW_INNER_DARK = "#cbd5e1";
    static constexpr std::string_view GRADIENT_LIGHT = "#ffffff";
    static constexpr std::string_view GRADIENT_DARK = "#d6dae0";
    static constexpr std::string_view FROSTED_BG = "rgba(255, 255, 255, 0.4)";
    static constexpr std::string_view FROSTED_BORDER = "rgba(255, 255, 255, 0.8)";
};

struct FrostDimensions {
    // window
    static constexpr int WINDOW_WIDTH = 400;
    static constexpr int WINDOW_HEIGHT = 640;
    static constexpr int WINDOW_RADIUS = 40;
    static constexpr int WINDOW_PADDING = 32;
    // header
    static constexpr int HEADER_BTN_SIZE = 40;
    static constexpr int HEADER_MARGIN_BOTTOM = 40;
    // orb
    static constexpr int MIC_ORB_SIZE = 120;
    static constexpr int MIC_OUTER_SIZE = 120;
    static constexpr int MIC_INNER_INSET = 10;
    static constexpr int MIC_INNER_SIZE = 100;
    static constexpr int MIC_ICON_SIZE = 30;
    static constexpr int MIC_MARGIN_BOTTOM = 28;
    // actions
    static constexpr int ACTION_BUTTON_SIZE = 44;
    static constexpr int ACTION_BTN_SIZE = 44;
    static constexpr int ACTION_GAP = 20;
    static constexpr int ACTION_MARGIN_TOP = 20;
    // transcript panel
    static constexpr int PANEL_RADIUS = 20;
    static constexpr int PANEL_PADDING = 24;
    static constexpr int PANEL_MARGIN_BOTTOM = 16;
    // badge
    static constexpr int BADGE_PADDING_X = 8;
    static constexpr int BADGE_PADDING_Y = 4;
    static constexpr int BADGE_RADIUS = 9999;  // fully round
    // sidebars and lists
    static constexpr int SIDEBAR_WIDTH = 220;
    static constexpr int SIDEBAR_COLLAPSED = 0;
    static constexpr int NAV_ITEM_HEIGHT = 48;
    static constexpr int HISTORY_ITEM_HEIGHT = 72;
    // radii
    static constexpr int RADIUS_LARGE = 40;
    static constexpr int RADIUS_MEDIUM = 20;
    static constexpr int RADIUS_SMALL = 12;
    static constexpr int RADIUS_XS = 8;
    // padding
    static constexpr int PADDING_LARGE = 24;
    static constexpr int PADDING_MEDIUM = 16;
    static constexpr int PADDING_SMALL = 12;
    static constexpr int PADDING_XS = 8;
    // shadows
    static constexpr int SHADOW_OFFSET_LARGE = 20;
    static constexpr int SHADOW_BLUR_LARGE = 60;
    static constexpr int SHADOW_OFFSET_MEDIUM = 5;
    static constexpr int SHADOW_BLUR_MEDIUM = 10;
    static constexpr int SHADOW_OFFSET_SMALL = 3;
    static constexpr int SHADOW_BLUR_SMALL = 6;
    // timings (ms)
    static constexpr int SIDEBAR_DURATION = 500;
    static constexpr int PULSE_DURATION = 1500;
    static constexpr int HOVER_DURATION = 200;
    static constexpr int TOAST_DURATION = 2000;
};

struct FrostFonts {
    static constexpr std::string_view PRIMARY = "Outfit";
    static constexpr std::string_view FALLBACK = "Segoe UI";
    static constexpr std::string_view MONO = "Consolas";
    // weights (CSS)
    static constexpr int LIGHT = 300;
    static constexpr int REGULAR = 400;
    static constexpr int NORMAL = 400;
    static constexpr int MEDIUM = 500;
    static constexpr int SEMIBOLD = 600;
    static constexpr int BOLD = 700;
    // sizes (px)
    static constexpr int SIZE_XS = 10;
    static constexpr int SIZE_SM = 12;
    static constexpr int SIZE_BASE = 14;
    static constexpr int SIZE_LG = 16;
    static constexpr int SIZE_XL = 20;
    static constexpr int SIZE_2XL = 24;
    static constexpr int SIZE_3XL = 30;
    // roles
    static constexpr int BRAND_SIZE = 14;
    static constexpr int BRAND_WEIGHT = 600;
    static constexpr int BRAND_SPACING = 2;
    static constexpr int TITLE_SIZE = 24;
    static constexpr int TITLE_WEIGHT = 700;
    static constexpr int SUBTITLE_SIZE = 14;
    static constexpr int SUBTITLE_WEIGHT = 400;
    static constexpr int TRANSCRIPT_SIZE = 14;
    static constexpr int TRANSCRIPT_WEIGHT = 300;
    static constexpr int BADGE_SIZE = 10;
    static constexpr int WORD_COUNT_SIZE = 11;
    static constexpr int TIMER_SIZE = 18;
    static constexpr int TIMER_WEIGHT = 600;
};

// One Qt drop shadow (QGraphicsDropShadowEffect) standing in for a two-sided
// soft shadow: setBlurRadius(blur_radius), setOffset(offset, offset),
// setColor(color()).
struct QtShadowParams {
    int blur_radius = 15;
    int offset = 5;
    std::string_view color_text = "#cad0d9";
    QColor color() const;
    bool operator==(const QtShadowParams& o) const {
        return blur_radius == o.blur_radius && offset == o.offset && color_text == o.color_text;
    }
};

struct NeumorphicShadows {
    static constexpr std::string_view LARGE = "20px 20px 60px #cad0d9, -20px -20px 60px #ffffff";
    static constexpr std::string_view MEDIUM = "5px 5px 10px #cad0d9, -5px -5px 10px #ffffff";
    static constexpr std::string_view SMALL = "3px 3px 6px #cad0d9, -3px -3px 6px #ffffff";
    static constexpr std::string_view INSET = "inset 5px 5px 10px #cad0d9, inset -5px -5px 10px #ffffff";
    static constexpr std::string_view MIC_INNER = "inset 5px 5px 10px #cbd5e1, inset -5px -5px 10px #ffffff";
    static constexpr std::string_view NAV_ACTIVE =
        "inset 2px 2px 4px rgba(59, 130, 246, 0.1), inset -2px -2px 4px rgba(255, 255, 255, 0.8)";

    // "large" blur 30 offset 10, "medium" 15/5, "small" 8/3, all #cad0d9; any
    // other name is "medium".
    static QtShadowParams get_qt_shadow_params(std::string_view shadow_type = "medium");
};

struct FrostTheme {
    FrostColors colors;
    FrostDimensions dimensions;
    FrostFonts fonts;
    NeumorphicShadows shadows;
};

// FROST_THEME.colors.ACCENT is FrostColors::ACCENT, and so on.
inline constexpr FrostTheme FROST_THEME{};

// A QPushButton style sheet: "primary" (blue), "danger" (red), anything else
// the plain raised surface.
QString get_frost_button_style(std::string_view variant = "default");
// QLineEdit and QTextEdit: sunken surface, blue border and white when focused.
QString get_frost_input_style();
// Thin vertical scroll bars.
QString get_frost_scrollbar_style();

// The family of the user's font preset when Qt's font database has it (the
// shipped fonts registered first), else the preset's fallback family, else
// "Segoe UI".
QString get_user_font_family();
QString font_family_for_preset(const FontPreset& preset);
// The family list a frost style sheet names: the chosen family, "Segoe UI",
// sans-serif.
QString frost_font_family_list(const QString& family);
inline constexpr std::string_view FROST_MONO_FAMILY_LIST = "\"Consolas\", monospace";

}  // namespace tellwise::frost
