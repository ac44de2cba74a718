// tellwise-dictation-bench: how long a user waits for the text after the
// key that ends a dictation, on a real model (run it through `scripts/bench
// dictation`, which also times the reference decoder on the same audio).
//
//   tellwise-dictation-bench --model NAME --audio WAV [--runs 20]
//
// The engine is the app's own, built from a settings record naming the
// model (a size, a Hub repository id or a folder; found in HF_HOME's cache).
// Each run hands the recording to the engine the way the key release does
// (on_speech_end: the detector's speech, joined) and stops the clock when the
// engine reports the finished, post-processed text. Prints the median and
// the 95th percentile as `dictation_p50_ms:` and `dictation_p95_ms:`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "config/tellwise_settings.h"
#include "engine/tellwise_engine.h"
#include "transcribe_tool/audio_file.h"
#include "whisper/openmp_environment.h"

using namespace tellwise;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    const BenchFlags flags(argc, argv, {"--model", "--audio", "--runs"}, {},
                           "tellwise-dictation-bench --model NAME --audio WAV [--runs N]");
    const std::string model = flags.require("--model"), audio_path = flags.require("--audio");
    const int runs = std::max(1, flags.get_int("--runs", 20));
    try {
        const auto audio = AudioFile::read_16k_mono(audio_path);
        TellwiseSettings settings;
        settings.whisper_model = model;
        TellwiseEngine engine(settings);
        std::mutex mutex;
        std::condition_variable changed;
        int texts = 0;
        std::string last;
        engine.set_callbacks({}, [&](const std::string& text) {
            std::lock_guard lock(mutex);
            ++texts;
            last = text;
            changed.notify_all();
        });
        engine.init_components();

        auto once = [&] {
            std::unique_lock lock(mutex);
            const int before = texts;
            const auto t = Clock::now();
            lock.unlock();
            engine.on_speech_end(audio);
            lock.lock();
            if (!changed.wait_for(lock, std::chrono::minutes(2), [&] { return texts > before; }))
                throw std::runtime_error("no text within two minutes");
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        };
        once();  // warm-up: first use of the model's primitives
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            ms.push_back(once());
            std::fprintf(stderr, "run %d: %.1f ms\n", i + 1, ms.back());
        }
        engine.wait_for_transcriptions();
        std::sort(ms.begin(), ms.end());
        auto percentile = [&](double p) {
            const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(ms.size()))) - 1;
            return ms[std::min(at, ms.size() - 1)];
        };
        std::printf("audio_seconds: %.2f\nruns: %d\n", static_cast<double>(audio.size()) / 16000.0, runs);
        std::printf("dictation_p50_ms: %.1f\ndictation_p95_ms: %.1f\n", percentile(0.50), percentile(0.95));
        std::printf("text: %s\n", last.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-dictation-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
