/*
 * Supplies compile-time constants that can be included anywhere without a second definition.
 * Colours are text in two forms, #rrggbb and rgba() with alpha from 0 to 1; rgba_to_tuple in
 * styles.cpp reads both, while hex_to_rgb throws on the second. The style-sheet builders there
 * take the label font, the label sizes and the window radius from here.
 */
#pragma once
// Colours, fonts and sizes that do not follow the theme (the orb, the aurora's
// first colours, the main window). Sizes in pixels, font sizes too.
#include <string_view>

namespace tellwise::Colors {
inline constexpr std::string_view PRIMARY = "#FFB800";
inline constexpr std::string_view PRIMARY_DARK = "#F59E0B";
inline constexpr std::string_view ACCENT = "#8B5CF6";
inline constexpr std::string_view RECORDING = "#ef4444";
inline constexpr std::string_view RECORDING_DARK = "#dc2626";
inline constexpr std::string_view BG_BLACK = "#000000";
// Alpha is a fraction; rgba_to_tuple turns this 0.03 into 7 of 255, since 7.65 is cut.
inline constexpr std::string_view BG_CARD = "rgba(255, 255, 255, 0.03)";
inline constexpr std::string_view BG_INPUT = "rgba(0, 0, 0, 0.2)";
inline constexpr std::string_view BG_INPUT_FOCUS = "rgba(0, 0, 0, 0.3)";
inline constexpr std::string_view BLOB_PURPLE = "#4c1d95";
inline constexpr std::string_view BLOB_DARK = "#0f172a";
inline constexpr std::string_view BLOB_AMBER = "#b45309";
inline constexpr std::string_view BORDER = "rgba(255, 255, 255, 0.08)";
inline constexpr std::string_view BORDER_LIGHT = "rgba(255, 255, 255, 0.1)";
inline constexpr std::string_view BORDER_HOVER = "rgba(255, 255, 255, 0.2)";
// The text colours share names with theme roles, but the builders in styles.cpp look those up in
// the current theme, so a change here does not reach their sheets.
inline constexpr std::string_view TEXT_PRIMARY = "#FFFFFF";
inline constexpr std::string_view TEXT_SECONDARY = "#e2e8f0";
inline constexpr std::string_view TEXT_MUTED = "#94a3b8";
inline constexpr std::string_view TEXT_DIM = "#64748b";
// The same amber as PRIMARY_DARK, #F59E0B being 245, 158, 11; GLOW_RED matches RECORDING likewise.
// Change them in pairs.
inline constexpr std::string_view GLOW_AMBER = "rgba(245, 158, 11, 0.3)";
inline constexpr std::string_view GLOW_RED = "rgba(239, 68, 68, 0.4)";
inline constexpr std::string_view HIGHLIGHT = "rgba(255, 255, 255, 0.4)";
}  // namespace tellwise::Colors

namespace tellwise::Fonts {
// Written without quotes; get_label_style adds them.
inline constexpr std::string_view PRIMARY = "Segoe UI";
inline constexpr std::string_view MONO = "Segoe UI";
inline constexpr std::string_view FALLBACK = "Arial";
}  // namespace tellwise::Fonts

namespace tellwise::Sizes {
inline constexpr int WINDOW_WIDTH = 420;
inline constexpr int WINDOW_HEIGHT = 640;
inline constexpr int WINDOW_RADIUS = 28;
inline constexpr int PADDING_LARGE = 20;
inline constexpr int PADDING_MEDIUM = 16;
inline constexpr int PADDING_SMALL = 12;
inline constexpr int ORB_SIZE = 96;
inline constexpr int ORB_CONTAINER_SIZE = 140;
inline constexpr int BORDER_RADIUS_LARGE = 16;
inline constexpr int BORDER_RADIUS_MEDIUM = 12;
inline constexpr int BORDER_RADIUS_SMALL = 8;
inline constexpr int BORDER_RADIUS_PILL = 100;
inline constexpr int FONT_TITLE = 20;
inline constexpr int FONT_SUBTITLE = 10;
inline constexpr int FONT_BODY = 15;
inline constexpr int FONT_SMALL = 13;
inline constexpr int FONT_TINY = 11;
}  // namespace tellwise::Sizes
