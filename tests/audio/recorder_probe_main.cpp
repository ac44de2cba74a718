// tw_audio_probe: records into a session at real-time pace until it is
// killed, so the tests can check what a crash leaves behind.
//
//   tw_audio_probe record <chunk_seconds>
//
// Prints "SESSION <folder>" once, then "FED <n>" after handing block n to the
// recorder. Block samples follow probe_sample(), so the test can check every
// sample it gets back.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_folders.h"
#include "audio/chunked_recorder.h"
#include "recorder_probe_signal.h"

using namespace tellwise;

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "record") return 2;
    ChunkedRecorder recorder(get_sessions_dir(), std::stoi(argv[2]));
    const auto folder = recorder.start_session();
    std::printf("SESSION %s\n", folder.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t n = 0;; ++n) {
        std::vector<float> block(test::PROBE_BLOCK);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = test::probe_sample(n * block.size() + i);
        recorder.add_audio(AudioBlock(std::move(block)));
        std::printf("FED %zu\n", n + 1);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::microseconds(32000) * (n + 1));
    }
}
