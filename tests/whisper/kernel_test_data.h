/*
 * Supplies repeatable, normally distributed inputs and the largest elementwise gap between two
 * arrays; the vector form passes the common length to the pointer form, so a longer tail goes
 * uncompared.
 */
#pragma once
// Random inputs and the distance measure shared by the kernel tests.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tellwise::whisper::test {

inline std::vector<float> random_vector(std::size_t n, unsigned seed, float scale = 1.0f) {
    // A new generator per call makes equal seeds give equal vectors.
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

inline float max_abs_diff(const float* a, const float* b, std::size_t n) {
    float m = 0.0f;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

inline float max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
    return max_abs_diff(a.data(), b.data(), std::min(a.size(), b.size()));
}

}  // namespace tellwise::whisper::test
