#pragma once
// Looking at windows on the test display as a person would: find a window by
// its title, read its geometry, take its picture. Uses xdotool, xwininfo and
// ImageMagick's import.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tellwise::test {

struct WindowGeometry {
    int x = 0, y = 0;  // of the top-left corner, on the screen
    int width = 0, height = 0;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

    // "#rrggbb" of one pixel.
    std::string colour_at(int x, int y) const;
    // How many pixels of the rectangle have exactly this colour.
    int count(const std::string& colour, int x0, int y0, int x1, int y1) const;
    // How many pixels of the rectangle are not of this colour.
    int count_other(const std::string& colour, int x0, int y0, int x1, int y1) const;
};

// The id of the first window whose title is exactly `title`, once one exists.
std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds timeout);
std::optional<WindowGeometry> window_geometry(const std::string& window_id);
// The window's contents as they are on the screen now.
std::optional<Screenshot> capture_window(const std::string& window_id);
// The whole screen.
std::optional<Screenshot> capture_screen();

}  // namespace tellwise::test
