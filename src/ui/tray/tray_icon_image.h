#pragma once
// The tray icon's picture, drawn in memory: a microphone on a stand in the
// colour of the engine's state, on a transparent 64 x 64 RGBA image.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dictation_event.h"

namespace tellwise {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel: R, G, B, A

    // {r, g, b, a} of one pixel.
    std::vector<std::uint8_t> at(int x, int y) const;
};

// The tray's colour for a state: idle #666666, listening #667eea,
// processing #14b8a6, error #ef4444.
std::string tray_colour(DictationState state);

// "#rrggbb" to its three bytes; throws std::invalid_argument for anything else.
void parse_hex_colour(const std::string& hex, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);

// 64 x 64: a filled ellipse in (20, 6)-(44, 34), a filled rectangle
// (24, 28)-(40, 42), the lower half of the ellipse in (14, 32)-(50, 52) as a
// 3 px line, a 3 px line (32, 48)-(32, 58) and a 3 px line (22, 58)-(42, 58).
// Boxes include both corners.
RgbaImage draw_tray_icon(const std::string& hex_colour);

}  // namespace tellwise
