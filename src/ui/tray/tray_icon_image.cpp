#include "ui/tray/tray_icon_image.h"

#include <cmath>
#include <stdexcept>

namespace tellwise {
namespace {

constexpr int SIZE = 64;

// Whether a pixel's centre lies inside the ellipse that fills the box
// [x0, x1] x [y0, y1] (both corners included, as pixel rows and columns).
bool in_ellipse(int x, int y, double x0, double y0, double x1, double y1) {
    const double cx = (x0 + x1 + 1) / 2, cy = (y0 + y1 + 1) / 2;
    const double rx = (x1 + 1 - x0) / 2, ry = (y1 + 1 - y0) / 2;
    if (rx <= 0 || ry <= 0) return false;
    const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

}  // namespace

std::vector<std::uint8_t> RgbaImage::at(int x, int y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 4);
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

std::string tray_colour(DictationState state) {
    switch (state) {
        case DictationState::IDLE: return "#666666";
        case DictationState::LISTENING: return "#667eea";
        case DictationState::PROCESSING: return "#14b8a6";
        case DictationState::ERROR: return "#ef4444";
    }
    return "#666666";
}

void parse_hex_colour(const std::string& hex, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("not a #rrggbb colour: " + hex);
    const auto byte = [&](std::size_t at) {
        std::size_t used = 0;
        const std::string part = hex.substr(at, 2);
        const unsigned long value = std::stoul(part, &used, 16);
        if (used != 2) throw std::invalid_argument("not a #rrggbb colour: " + hex);
        return static_cast<std::uint8_t>(value);
    };
    r = byte(1);
    g = byte(3);
    b = byte(5);
}

RgbaImage draw_tray_icon(const std::string& hex_colour) {
    std::uint8_t r = 0, g = 0, b = 0;
    parse_hex_colour(hex_colour, r, g, b);
    RgbaImage image{SIZE, SIZE, std::vector<std::uint8_t>(SIZE * SIZE * 4, 0)};
    const auto paint = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= SIZE || y >= SIZE) return;
        const auto i = static_cast<std::size_t>((y * SIZE + x) * 4);
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = 255;
    };
    constexpr int LINE = 3;
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const bool head = in_ellipse(x, y, 20, 6, 44, 34);
            const bool body = x >= 24 && x <= 40 && y >= 28 && y <= 42;
            // The stand's cradle: the ring between the ellipse of (14, 32)-(50, 52)
            // and the same ellipse 3 px smaller, lower half only.
            const bool lower_half = y + 0.5 >= (32 + 52 + 1) / 2.0;
            const bool cradle = lower_half && in_ellipse(x, y, 14, 32, 50, 52) &&
                                !in_ellipse(x, y, 14 + LINE, 32 + LINE, 50 - LINE, 52 - LINE);
            const bool pole = x >= 32 - LINE / 2 && x <= 32 + LINE / 2 && y >= 48 && y <= 58;
            const bool foot = y >= 58 - LINE / 2 && y <= 58 + LINE / 2 && x >= 22 && x <= 42;
            if (head || body || cradle || pole || foot) paint(x, y);
        }
    }
    return image;
}

}  // namespace tellwise
