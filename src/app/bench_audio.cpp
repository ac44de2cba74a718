// tellwise-bench-audio: feeds a long recording, as fast as it can, through
// the path the audio callback runs (energy detector, chunked recorder,
// recovery backup) and reports how long the feeding thread spent per block.
// The callback has 32 ms per block; the disk work must never show up here.
//
//   tellwise-bench-audio [--minutes N] [--list-slow-ms X]
//
// --minutes: length of the recording (default 60). --list-slow-ms: name
// every block slower than X ms on standard error (block index, audio time).
//
// Writes into a temporary folder (removed afterwards), never into the user's
// data folder. The backup's clock follows the audio, so it rewrites the
// recovery file every 30 seconds of audio as during a real recording.
//
// The feeding thread asks for real-time scheduling, as audio callback threads
// get it, so that other processes on a busy machine do not show up in its
// figures; the writer threads keep normal priority. feeding_thread_realtime
// says whether the system granted it. worst_block_cpu_ms is the worst block
// in thread CPU time, which leaves out waiting and preemption.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_buffer_backup.h"
#include "audio/chunked_recorder.h"
#include "audio/energy_vad.h"
#include "audio/session_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tellwise;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of the calling thread: unlike the wall clock it leaves out the
// time the thread waited or was preempted by other processes.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool raise_to_realtime() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tellwise-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60;
    double list_slow_ms = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::stod(argv[++i]);
        } else if (arg == "--list-slow-ms" && i + 1 < argc) {
            list_slow_ms = std::stod(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--minutes N] [--list-slow-ms X]\n", argv[0]);
            return 2;
        }
    }
    const fs::path dir = make_temp_dir();
    constexpr std::size_t BLOCK = 512;
    const std::size_t blocks = static_cast<std::size_t>(minutes * 60 * 16000 / BLOCK);

    // Speech-like noise, loud enough to keep the detector speaking throughout.
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<std::vector<float>> pool(64, std::vector<float>(BLOCK));
    for (auto& block : pool)
        for (auto& s : block) s = std::clamp(noise(random), -1.0f, 1.0f);

    std::vector<double> per_block_ms, per_block_cpu_ms;
    per_block_ms.reserve(blocks);
    per_block_cpu_ms.reserve(blocks);
    double finish_ms = 0, backup_flush_ms = 0, total_ms = 0;
    std::size_t chunk_files = 0;
    std::uint64_t dropped = 0;
    bool realtime = false;
    {
        double audio_clock = 1'800'000'000.0;
        ChunkedRecorder recorder(dir / "sessions");
        AudioBufferBackup backup(dir / "recovery", [&] { return audio_clock; });
        EnergyVAD vad(VADConfig{.min_speech_ms = 250, .min_silence_ms = 60000}, &recorder, &backup);
        // After the writers exist, so they keep normal priority.
        realtime = raise_to_realtime();

        const auto start = Clock::now();
        for (std::size_t i = 0; i < blocks; ++i) {
            const auto t = Clock::now();
            const double cpu = thread_cpu_ms();
            // What the capture does per block (one fresh copy), then the detector.
            const AudioBlock block(pool[i % pool.size()].data(), BLOCK);
            vad.process_audio(block);
            per_block_ms.push_back(ms_since(t));
            per_block_cpu_ms.push_back(thread_cpu_ms() - cpu);
            if (list_slow_ms >= 0 && per_block_ms.back() > list_slow_ms)
                std::fprintf(stderr, "slow block %zu at %.2f s of audio: %.3f ms (%.3f ms on the CPU)\n", i,
                             static_cast<double>(i * BLOCK) / 16000, per_block_ms.back(), per_block_cpu_ms.back());
            audio_clock += static_cast<double>(BLOCK) / 16000;
        }
        const auto folder = recorder.session_folder();
        auto t = Clock::now();
        vad.reset();  // finishes the session: waits for every chunk to be written
        finish_ms = ms_since(t);
        t = Clock::now();
        backup.flush();
        backup_flush_ms = ms_since(t);
        total_ms = ms_since(start);
        dropped = recorder.dropped_blocks();
        if (folder) chunk_files = list_chunk_files(*folder).size();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::vector<double> sorted = per_block_ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted) sum += v;
    const auto pct = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
    };
    std::printf("recording_minutes: %.1f\n", minutes);
    std::printf("blocks: %zu\n", blocks);
    std::printf("worst_block_ms: %.3f\n", sorted.empty() ? 0.0 : sorted.back());
    std::printf("p99_block_ms: %.4f\n", pct(0.99));
    std::printf("p999_block_ms: %.4f\n", pct(0.999));
    std::printf("mean_block_us: %.2f\n", sorted.empty() ? 0.0 : sum / sorted.size() * 1000);
    std::printf("worst_block_cpu_ms: %.3f\n",
                per_block_cpu_ms.empty() ? 0.0 : *std::max_element(per_block_cpu_ms.begin(), per_block_cpu_ms.end()));
    std::printf("feeding_thread_realtime: %d\n", realtime ? 1 : 0);
    std::printf("dropped_blocks: %llu\n", static_cast<unsigned long long>(dropped));
    std::printf("chunk_files: %zu\n", chunk_files);
    std::printf("finish_session_ms: %.1f\n", finish_ms);
    std::printf("backup_flush_ms: %.1f\n", backup_flush_ms);
    std::printf("total_s: %.1f\n", total_ms / 1000);
    return 0;
}
