/*
 * Turns engine events, statistics and microphone samples into the plain strings and numbers the
 * window draws; nothing here keeps state, and block_level gives the level that level_bar takes.
 */
#include "ui/minimal/minimal_window_look.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tellwise {

StatusLook status_look(const DictationEvent& event) {
    switch (event.state) {
        case DictationState::IDLE:
            return {MinimalColors::IDLE, READY_TEXT, MinimalColors::BUTTON};
        case DictationState::LISTENING:
            return {MinimalColors::ACCENT, "Listening... Speak now!", MinimalColors::ACCENT};
        case DictationState::PROCESSING:
            return {MinimalColors::SUCCESS, "Processing...", MinimalColors::BUTTON};
        case DictationState::ERROR:
            return {MinimalColors::ERROR, "Error: " + event.error, MinimalColors::BUTTON};
    }
    return {MinimalColors::IDLE, "Unknown", MinimalColors::BUTTON};
}

std::string stats_text(const EngineStats& stats) {
    return fmt::format("Transcriptions: {} | Audio: {:.1f}s", stats.transcriptions, stats.total_duration);
}

double block_level(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    // Absolute values, or the positive and negative halves of a wave would cancel out.
    for (const float s : samples) sum += std::fabs(static_cast<double>(s));
    return sum / static_cast<double>(samples.size());
}

LevelBar level_bar(double level) {
    // A level of 0.05 gives 160 pixels, and 0.1 or more fills all 320. NaN or infinity counts as 0
    // pixels, and the cap at 1e6 keeps the cast to int in range.
    const double pixels = std::isfinite(level) ? std::max(0.0, level * 3200.0) : 0.0;
    const int width = std::min(LEVEL_METER_WIDTH, static_cast<int>(std::min(pixels, 1e6)));
    return {width, level > 0.01 ? MinimalColors::SUCCESS : MinimalColors::ACCENT};
}

}  // namespace tellwise
