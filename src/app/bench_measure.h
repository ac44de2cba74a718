#pragma once
// Clocks, memory and output of the benchmark tools.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace tellwise::measure {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The process's peak resident size so far (VmHWM), in MB.
inline double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Starts the peak over from the present size.
inline void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fastest of n runs of f, in ms.
template <class F>
double best_of(int n, F f) {
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        const auto t = Clock::now();
        f();
        best = std::min(best, ms_since(t));
    }
    return best;
}

// Milliseconds per decoded token at beam 1 and beam 5. search(beam, n)
// decodes n tokens over one encoder output; the difference between a search
// of steps+4 and one of 4 cancels the per-window work (prompt,
// cross-attention keys and values). The beams take turns, so both see the
// same machine: on a shared host the speed drifts from minute to minute.
struct DecoderStepMs {
    double beam1 = 0.0, beam5 = 0.0;
};
template <class Search>
DecoderStepMs decoder_step_ms(Search search, int steps, int rounds) {
    const int beams[2] = {1, 5};
    double short_ms[2] = {1e300, 1e300}, long_ms[2] = {1e300, 1e300};
    for (int b : beams) search(b, steps + 4);  // warm-up
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            short_ms[k] = std::min(short_ms[k], best_of(1, [&] { search(beams[k], 4); }));
            long_ms[k] = std::min(long_ms[k], best_of(1, [&] { search(beams[k], steps + 4); }));
        }
    return {std::max(0.0, long_ms[0] - short_ms[0]) / steps, std::max(0.0, long_ms[1] - short_ms[1]) / steps};
}

// One `key: value` line.
inline void print(const std::string& key, double value) {
    std::printf("%s: %.2f\n", key.c_str(), value);
}

}  // namespace tellwise::measure
