// tellwise-bench-audio: feeds long recordings, as fast as it can, through
// the path the audio callback runs (energy detector, chunked recorder,
// recovery backup) and reports how long the feeding thread spent per block.
// The callback has 32 ms per block; the disk work must never show up here.
//
//   tellwise-bench-audio [--minutes N[,M...]] [--list-slow-ms X]
//
// --minutes: the lengths of the recordings, each run on its own (default
// 1,60: a minute and an hour). --list-slow-ms: name every block slower than
// X ms on standard error (block index, audio time).
//
// Every figure of a recording carries its length in the key, e.g.
// worst_block_cpu_ms_1min and worst_block_cpu_ms_60min. worst_block_cpu_ms
// is the worst block in the feeding thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID), which leaves out waiting and preemption, so a
// loaded machine does not show up in it; deadline_misses counts the blocks
// whose CPU time exceeded the 32 ms a block lasts: work no scheduler can
// hide. wall_deadline_misses counts those over 32 ms of wall time, which
// also catches waits (a lock the writer holds, the disk) but on a busy
// machine includes preemption.
//
// Writes into a temporary folder (removed afterwards), never into the user's
// data folder. The backup's clock follows the audio, so it rewrites the
// recovery file every 30 seconds of audio as during a real recording.
//
// The feeding thread asks for real-time scheduling while it feeds, as audio
// callback threads get it, so that other processes on a busy machine do not
// show up in its figures; the writer threads keep normal priority.
// feeding_thread_realtime says whether the system granted it.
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

// Threads inherit the policy of the thread that creates them: back to normal
// before the next recording's writers start.
void lower_to_normal() {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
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

constexpr std::size_t BLOCK = 512;
constexpr double DEADLINE_MS = 1000.0 * BLOCK / 16000;

struct Figures {
    std::size_t blocks = 0;
    std::vector<double> wall_ms, cpu_ms;  // per block
    double finish_ms = 0, backup_flush_ms = 0, total_ms = 0;
    std::size_t chunk_files = 0;
    std::uint64_t dropped = 0;
    bool realtime = false;
};

Figures record(double minutes, double list_slow_ms, const std::vector<std::vector<float>>& pool) {
    Figures f;
    const fs::path dir = make_temp_dir();
    f.blocks = static_cast<std::size_t>(minutes * 60 * 16000 / BLOCK);
    f.wall_ms.reserve(f.blocks);
    f.cpu_ms.reserve(f.blocks);
    {
        double audio_clock = 1'800'000'000.0;
        ChunkedRecorder recorder(dir / "sessions");
        AudioBufferBackup backup(dir / "recovery", [&] { return audio_clock; });
        EnergyVAD vad(VADConfig{.min_speech_ms = 250, .min_silence_ms = 60000}, &recorder, &backup);
        // After the writers exist, so they keep normal priority.
        f.realtime = raise_to_realtime();

        const auto start = Clock::now();
        for (std::size_t i = 0; i < f.blocks; ++i) {
            const auto t = Clock::now();
            const double cpu = thread_cpu_ms();
            // What the capture does per block (one fresh copy), then the detector.
            const AudioBlock block(pool[i % pool.size()].data(), BLOCK);
            vad.process_audio(block);
            f.wall_ms.push_back(ms_since(t));
            f.cpu_ms.push_back(thread_cpu_ms() - cpu);
            if (list_slow_ms >= 0 && f.wall_ms.back() > list_slow_ms)
                std::fprintf(stderr, "slow block %zu at %.2f s of audio: %.3f ms (%.3f ms on the CPU)\n", i,
                             static_cast<double>(i * BLOCK) / 16000, f.wall_ms.back(), f.cpu_ms.back());
            audio_clock += static_cast<double>(BLOCK) / 16000;
        }
        lower_to_normal();
        const auto folder = recorder.session_folder();
        auto t = Clock::now();
        vad.reset();  // finishes the session: waits for every chunk to be written
        f.finish_ms = ms_since(t);
        t = Clock::now();
        backup.flush();
        f.backup_flush_ms = ms_since(t);
        f.total_ms = ms_since(start);
        f.dropped = recorder.dropped_blocks();
        if (folder) f.chunk_files = list_chunk_files(*folder).size();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return f;
}

void print(const Figures& f, const std::string& suffix) {
    std::vector<double> sorted = f.wall_ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted) sum += v;
    const auto pct = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
    };
    const auto over_deadline = [](const std::vector<double>& ms) {
        return std::count_if(ms.begin(), ms.end(), [](double v) { return v > DEADLINE_MS; });
    };
    const char* s = suffix.c_str();
    std::printf("blocks%s: %zu\n", s, f.blocks);
    std::printf("worst_block_cpu_ms%s: %.3f\n", s, f.cpu_ms.empty() ? 0.0 : *std::max_element(f.cpu_ms.begin(), f.cpu_ms.end()));
    std::printf("deadline_misses%s: %td\n", s, over_deadline(f.cpu_ms));
    std::printf("wall_deadline_misses%s: %td\n", s, over_deadline(f.wall_ms));
    std::printf("worst_block_ms%s: %.3f\n", s, sorted.empty() ? 0.0 : sorted.back());
    std::printf("p99_block_ms%s: %.4f\n", s, pct(0.99));
    std::printf("p999_block_ms%s: %.4f\n", s, pct(0.999));
    std::printf("mean_block_us%s: %.2f\n", s, sorted.empty() ? 0.0 : sum / sorted.size() * 1000);
    std::printf("feeding_thread_realtime%s: %d\n", s, f.realtime ? 1 : 0);
    std::printf("dropped_blocks%s: %llu\n", s, static_cast<unsigned long long>(f.dropped));
    std::printf("chunk_files%s: %zu\n", s, f.chunk_files);
    std::printf("finish_session_ms%s: %.1f\n", s, f.finish_ms);
    std::printf("backup_flush_ms%s: %.1f\n", s, f.backup_flush_ms);
    std::printf("total_s%s: %.1f\n", s, f.total_ms / 1000);
}

// "1" -> "_1min", "0.5" -> "_0.5min"
std::string suffix_for(double minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "_%gmin", minutes);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> lengths{1, 60};
    double list_slow_ms = -1;
    const auto usage = [&] {
        std::fprintf(stderr, "usage: %s [--minutes N[,M...]] [--list-slow-ms X]\n", argv[0]);
        return 2;
    };
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--minutes" && i + 1 < argc) {
                lengths.clear();
                std::string list = argv[++i];
                for (std::size_t pos = 0; pos <= list.size();) {
                    const std::size_t comma = std::min(list.find(',', pos), list.size());
                    const double minutes = std::stod(list.substr(pos, comma - pos));
                    if (!(minutes > 0)) return usage();
                    lengths.push_back(minutes);
                    pos = comma + 1;
                }
            } else if (arg == "--list-slow-ms" && i + 1 < argc) {
                list_slow_ms = std::stod(argv[++i]);
            } else {
                return usage();
            }
        }
    } catch (const std::exception&) {
        return usage();
    }

    // Speech-like noise, loud enough to keep the detector speaking throughout.
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<std::vector<float>> pool(64, std::vector<float>(BLOCK));
    for (auto& block : pool)
        for (auto& s : block) s = std::clamp(noise(random), -1.0f, 1.0f);

    std::printf("deadline_ms: %.3f\n", DEADLINE_MS);
    std::fflush(stdout);
    for (const double minutes : lengths) {
        print(record(minutes, list_slow_ms, pool), suffix_for(minutes));
        std::fflush(stdout);
    }
    return 0;
}
