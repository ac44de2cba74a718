// tellwise-whisper-bench: speed and memory of the Whisper runtime on a
// random-weight model of a standard size (run it through `scripts/bench
// whisper`). Prints one `key: value` line per figure.
//
//   tellwise-whisper-bench [--size tiny|base|small] [--threads N] [--steps N]
//                          [--compute-type float32|int8|both] [--repeat N]
//
// Every figure is the best of --repeat runs (default 5) after a warm-up; on a
// busy machine raise --repeat.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "whisper/random_model.h"
#include "whisper/whisper_model.h"
#include "whisper/whisper_model_impl.h"

using namespace tellwise;
using namespace tellwise::whisper;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

void print(const std::string& key, double value) { std::printf("%s: %.2f\n", key.c_str(), value); }

void bench(const std::filesystem::path& folder, const std::string& compute, int threads, int steps, int repeat) {
    reset_peak_rss();
    const auto t_load = Clock::now();
    WhisperModel model(folder, {.compute_type = compute, .threads = threads, .vad_model_path = "/nonexistent"});
    const double load_ms = ms_since(t_load);
    auto& m = model.impl();
    m.use_threads();

    std::vector<float> audio(30 * 16000);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto& s : audio) s = noise(rng);
    std::vector<float> features;
    m.features->compute(audio);  // warm-up
    const double features_ms = best_of(repeat, [&] { features = m.features->compute(audio); });

    std::vector<float> enc;
    const int total = FeatureExtractor::frame_count(audio.size());
    m.encode_window(features, total, 0, 3000, enc);  // warm-up: primitives are created on first use
    const double encoder_ms = best_of(repeat, [&] { m.encode_window(features, total, 0, 3000, enc); });

    // Per decoded token: the difference between a long and a short search
    // cancels the per-window work (prompt, cross-attention keys/values).
    std::vector<int> suppress = m.suppress_tokens;
    suppress.push_back(m.vocabulary.special().eot);
    const LogitsProcessor processor(m.vocabulary.special(), m.weights.dims.n_vocab, {suppress, {}, false, 50});
    const auto& sp = m.vocabulary.special();
    const std::vector<int> prompt = {sp.sot, m.lang_ids.empty() ? sp.sot : m.lang_ids[0], sp.transcribe};
    auto per_token = [&](int beam) {
        auto run = [&](int n) {
            SearchOptions o;
            o.beam_size = beam;
            o.max_length = n;
            m.search->run(m.ctx, enc.data(), prompt, processor, o);
        };
        run(steps + 4);  // warm-up
        const double short_ms = best_of(repeat, [&] { run(4); });
        const double long_ms = best_of(repeat, [&] { run(steps + 4); });
        return std::max(0.0, long_ms - short_ms) / steps;
    };
    const double beam1 = per_token(1);
    const double beam5 = per_token(5);

    print(compute + "_load_ms", load_ms);
    print(compute + "_features_30s_ms", features_ms);
    print(compute + "_encoder_ms", encoder_ms);
    print(compute + "_decoder_beam1_ms_per_token", beam1);
    print(compute + "_decoder_beam5_ms_per_token", beam5);
    print(compute + "_peak_rss_mb", peak_rss_mb());
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "base", compute = "both";
    int threads = 2, steps = 20, repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--size") size = next();
        else if (a == "--threads") threads = std::stoi(next());
        else if (a == "--steps") steps = std::stoi(next());
        else if (a == "--repeat") repeat = std::stoi(next());
        else if (a == "--compute-type") compute = next();
        else {
            std::fprintf(stderr,
                         "usage: tellwise-whisper-bench [--size tiny|base|small] [--threads N] [--steps N] "
                         "[--repeat N] [--compute-type float32|int8|both]\n");
            return 2;
        }
    }
    try {
        RandomModelSpec spec = RandomModelSpec::preset(size);
        spec.weights = spec.others = DType::FLOAT16;  // as the published conversions store them
        const auto folder =
            std::filesystem::temp_directory_path() / fmt::format("tellwise-bench-{}-{:08x}", size, std::random_device{}());
        write_random_model(folder, spec);
        std::printf("model: %s\nd_model: %d\nthreads: %d\nsteps: %d\n", size.c_str(), spec.d_model, threads, steps);
        std::fflush(stdout);
        for (const std::string c : {"float32", "int8"})
            if (compute == "both" || compute == c) {
                bench(folder, c, threads, steps, repeat);
                std::fflush(stdout);
            }
        std::filesystem::remove_all(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-whisper-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
