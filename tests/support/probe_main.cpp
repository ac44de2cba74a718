// tw_probe: a small program the tests run as a child process, for behaviour
// that only a whole process shows (process-wide logging set-up, crashes,
// the single-instance lock, a kill in the middle of a save).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "core/single_instance.h"

using namespace tellwise;

namespace {

// Kept out of line and named so the tests can find them in the trace.
[[gnu::noinline]] void probe_throw_from_deep_inside(int depth) {
    if (depth == 0) throw std::runtime_error("probe failure: the widget exploded");
    probe_throw_from_deep_inside(depth - 1);
    std::printf("unreachable\n");
}

[[gnu::noinline]] void probe_fault_here(volatile int* p) {
    *p = 42;  // p is null: SIGSEGV
}

void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int run_logging() {
    setup_logging();
    setup_logging();  // must not add a second set of outputs
    Logger& log = get_logger("probe.component");
    log.debug("debug line");
    log.info("info line");
    // The test checks the source suffix against these lines.
    std::printf("WARNING_LINE=%d\n", __LINE__ + 1);
    log.warning("warning line");
    std::printf("ERROR_LINE=%d\n", __LINE__ + 1);
    log.error("error line");
    std::fflush(stdout);
    get_logger("tellwise.a_name_of_thirty_characters").info("long name");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "logging") return run_logging();
    if (mode == "throw") {
        init_logging();
        probe_throw_from_deep_inside(3);
    }
    if (mode == "throw-int") {
        init_logging();
        throw 42;
    }
    if (mode == "segv") {
        init_logging();
        probe_fault_here(nullptr);
    }
    if (mode == "hold-lock") {
        setup_logging();
        std::printf(check_single_instance() ? "LOCKED\n" : "REFUSED\n");
        std::fflush(stdout);
        sleep_forever();
    }
    if (mode == "save-loop") {
        // Alternates between two complete records as fast as it can.
        TellwiseSettings& s = get_settings();
        std::printf("SAVING\n");
        std::fflush(stdout);
        for (long i = 0;; ++i) {
            const bool odd = i % 2;
            s.whisper_model = odd ? "small" : "medium";
            s.total_words_transcribed = odd ? 111 : 222;
            s.ui_language = odd ? "de" : "ro";
            save_settings(s);
        }
    }
    if (mode == "thread-escape") {
        setup_logging();
        install_crash_handler();
        std::thread worker([] { run_thread_guarded("worker-1", [] { throw std::logic_error("worker broke"); }); });
        worker.join();
        std::printf("MAIN ALIVE\n");
        return 0;
    }
    return 2;
}
