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

// One `key: value` line.
inline void print(const std::string& key, double value) {
    std::printf("%s: %.2f\n", key.c_str(), value);
}

}  // namespace tellwise::measure
