#pragma once
// What the minimal window shows for an engine state and a microphone level:
// plain values, so the rules can be checked without a display.
#include <string>
#include <vector>

#include "engine/dictation_event.h"
#include "engine/dictation_service.h"

namespace tellwise {

// The minimal window's colours.
struct MinimalColors {
    static constexpr const char* BACKGROUND = "#1a1a2e";
    static constexpr const char* TEXT = "#eaeaea";
    static constexpr const char* ACCENT = "#667eea";
    static constexpr const char* SUCCESS = "#14b8a6";
    static constexpr const char* ERROR = "#ef4444";
    static constexpr const char* IDLE = "#666666";
    static constexpr const char* BUTTON = "#16213e";
    static constexpr const char* BUTTON_PRESSED = "#0f3460";
    static constexpr const char* WELL = "#0d0d1a";  // level meter and history
    static constexpr const char* FRAME = "#333333";
};

inline constexpr const char* READY_TEXT = "Ready - Press button or Ctrl+Shift+V";

struct StatusLook {
    std::string dot_colour;
    std::string text;
    std::string button_colour;  // accent while listening
};

// The status row and button for an event.
StatusLook status_look(const DictationEvent& event);

// "Transcriptions: 3 | Audio: 12.5s"
std::string stats_text(const EngineStats& stats);

inline constexpr int LEVEL_METER_WIDTH = 320;
inline constexpr int LEVEL_METER_HEIGHT = 20;

struct LevelBar {
    int width = 0;       // pixels from the left edge; 0 draws nothing
    std::string colour;  // success above a level of 0.01, accent below
};

// The mean of the absolute sample values.
double block_level(const std::vector<float>& samples);
// level x 3200 pixels, cut to a whole number and to the meter's width.
LevelBar level_bar(double level);

}  // namespace tellwise
