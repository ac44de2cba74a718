/*
 * Runs command-line X11 tools as child processes and turns their output into window ids, geometry
 * and raw pixels. The id that xdotool prints stays plain text and is passed unchanged to the
 * geometry and capture calls. A picture is handed out only when its byte count agrees with the
 * reported size, and the pixel counters then work on that buffer alone.
 */
#include "support/x11_screenshot.h"

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "support/test_support.h"

namespace tellwise::test {
namespace {

std::optional<Screenshot> capture(const std::string& which) {
    TempDir dir;
    const auto file = dir / "shot.rgb";
    // The rgb: prefix selects ImageMagick's headerless format and depth 8 gives one byte a
    // channel, so the file itself doesn't tell its width or height.
    const ProcessResult shot =
        run_process({"/usr/bin/import", "-window", which, "-depth", "8", "rgb:" + file.string()});
    if (shot.exit_code != 0) return std::nullopt;
    // The picture's size, from the window itself (root: the screen).
    const ProcessResult info = run_process({"/usr/bin/xwininfo", which == "root" ? "-root" : "-id", which});
    std::smatch m;
    int width = 0, height = 0;
    if (std::regex_search(info.out, m, std::regex("Width: (\\d+)"))) width = std::stoi(m[1]);
    if (std::regex_search(info.out, m, std::regex("Height: (\\d+)"))) height = std::stoi(m[1]);
    Screenshot out{width, height, {}};
    const std::string raw = read_file(file);
    out.rgb.assign(raw.begin(), raw.end());
    // Also catches a size that was not found (still 0) and a window resized between the two
    // commands. A 300x40 picture must have exactly 36000 bytes.
    if (width <= 0 || height <= 0 || out.rgb.size() != static_cast<std::size_t>(width * height * 3))
        return std::nullopt;
    return out;
}

}  // namespace

std::string Screenshot::colour_at(int x, int y) const {
    // x and y must lie inside the picture. At width 100, pixel (5, 2) starts at byte (2 * 100 + 5)
    // * 3 = 615.
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    return fmt::format("#{:02x}{:02x}{:02x}", rgb[i], rgb[i + 1], rgb[i + 2]);
}

int Screenshot::count(const std::string& colour, int x0, int y0, int x1, int y1) const {
    int n = 0;
    // x1 and y1 are exclusive, and the rectangle is clipped to the picture first, which keeps
    // colour_at within the buffer.
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
            if (colour_at(x, y) == colour) ++n;
    return n;
}

int Screenshot::count_other(const std::string& colour, int x0, int y0, int x1, int y1) const {
    const int area = (std::min(height, y1) - std::max(0, y0)) * (std::min(width, x1) - std::max(0, x0));
    return area - count(colour, x0, y0, x1, y1);
}

std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // xdotool matches names as a regular expression; the anchors keep out windows that merely
        // contain the title.
        const ProcessResult r = run_process({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
        const auto lines = split_lines(r.out);
        if (r.exit_code == 0 && !lines.empty() && !lines.front().empty()) return lines.front();
        // Checked after the search, so even a zero timeout gets one attempt.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<WindowGeometry> window_geometry(const std::string& window_id) {
    const ProcessResult info = run_process({"/usr/bin/xwininfo", "-id", window_id});
    if (info.exit_code != 0) return std::nullopt;
    WindowGeometry g;
    std::smatch m;
    // A field that isn't found keeps its 0. The optional minus sign is for windows that reach past
    // the left or top edge of the screen.
    const auto field = [&](const char* name, int& value) {
        if (std::regex_search(info.out, m, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) value = std::stoi(m[1]);
    };
    field("Absolute upper-left X", g.x);
    field("Absolute upper-left Y", g.y);
    field("Width", g.width);
    field("Height", g.height);
    return g;
}

std::optional<Screenshot> capture_window(const std::string& window_id) { return capture(window_id); }

std::optional<Screenshot> capture_screen() { return capture("root"); }

}  // namespace tellwise::test
