// tellwise-sync-load: drives a sync server on loopback for
// scripts/sync-reliability and prints one "key: value" line per figure.
//
//   tellwise-sync-load push CLIENTS NOTES BATCH   concurrent pushes, then a fetch
//   tellwise-sync-load malformed COUNT SEED       abuse, then a correctness check
//   tellwise-sync-load serve NOTES                serve NOTES notes until stdin closes
//   tellwise-sync-load burst PORT CLIENTS ROUNDS  first requests of clients connecting at once
//   tellwise-sync-load flood PORT PID MB          MB of headers; the server's (PID) memory growth
//   tellwise-sync-load slowloris PORT CONNECTIONS PINGS   pings beside slow clients
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/logging_config.h"
#include "sync_load.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tellwise-sync-load push CLIENTS NOTES BATCH | malformed COUNT SEED | serve NOTES |\n"
                 "       burst PORT CLIENTS ROUNDS | flood PORT PID MB | slowloris PORT CONNECTIONS PINGS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Failed requests are the point of some runs; keep the error lines out.
    log_system().clear_sinks();
    root_logger().set_level(LogLevel::CRITICAL);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "push" && argc == 5) {
            LoopbackServer srv;
            const auto r = run_concurrent_pushes(srv, std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]));
            std::printf("push_clients: %s\npush_notes_per_client: %s\npush_batch: %s\n", argv[2], argv[3], argv[4]);
            std::printf("push_notes_sent: %lld\npush_failed_requests: %lld\npush_merged_reported: %lld\n",
                        static_cast<long long>(r.notes_sent), static_cast<long long>(r.failed_requests),
                        static_cast<long long>(r.merged_reported));
            std::printf("push_stored: %lld\npush_fetched: %lld\npush_fetched_distinct: %lld\npush_callback_notes: %lld\n",
                        static_cast<long long>(r.stored), static_cast<long long>(r.fetched),
                        static_cast<long long>(r.fetched_distinct), static_cast<long long>(r.callback_notes));
            std::printf("push_seconds: %.2f\npush_notes_per_s: %.0f\n", r.seconds, r.notes_sent / r.seconds);
            const bool exact = r.failed_requests == 0 && r.stored == r.notes_sent && r.fetched == r.notes_sent &&
                               r.fetched_distinct == r.notes_sent && r.merged_reported == r.notes_sent;
            std::printf("push_every_note_exactly_once: %s\n", exact ? "yes" : "no");
            std::printf("lost_notes: %lld\n", static_cast<long long>(r.notes_sent - std::min(r.stored, r.notes_sent)));
            return exact ? 0 : 1;
        }
        if (mode == "malformed" && argc == 4) {
            LoopbackServer srv;
            const auto r = send_malformed(srv.port(), malformed_requests(std::stoi(argv[2]),
                                                                       static_cast<std::uint32_t>(std::stoul(argv[3]))));
            std::string why;
            const bool fine = still_answers_correctly(srv, why);
            std::printf("malformed_sent: %d\nmalformed_wrong_status: %d\n", r.sent, r.wrong_status);
            for (const auto& [status, count] : r.statuses) std::printf("malformed_status_%d: %d\n", status, count);
            std::printf("malformed_server_still_correct: %s\n", fine ? "yes" : ("no (" + why + ")").c_str());
            return fine && r.wrong_status == 0 ? 0 : 1;
        }
        if (mode == "burst" && argc == 5) {
            const int dropped = dropped_first_requests(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]));
            std::printf("burst_clients: %s\nburst_rounds: %s\ndropped_first_requests: %d\n", argv[3], argv[4], dropped);
            return dropped == 0 ? 0 : 1;
        }
        if (mode == "flood" && argc == 5) {
            const auto rss_mb = [pid = std::string(argv[3])] {
                std::ifstream status("/proc/" + pid + "/status");
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
                return -1L;
            };
            const long before = rss_mb();
            const std::size_t taken = flood_headers(std::stoi(argv[2]), std::stoul(argv[4]) << 20);
            const long growth = rss_mb() - before;
            std::printf("header_flood_mb: %s\nheader_flood_taken_bytes: %zu\nheader_flood_rss_growth_mb: %ld\n", argv[4],
                        taken, growth);
            return growth < 50 ? 0 : 1;
        }
        if (mode == "slowloris" && argc == 5) {
            const int pings = std::stoi(argv[4]);
            const int answered = pings_answered_beside_slow_clients(std::stoi(argv[2]), std::stoi(argv[3]), pings, 1.0);
            std::printf("slowloris_connections: %s\nslowloris_pings_answered: %d/%d\n", argv[3], answered, pings);
            return answered == pings ? 0 : 1;
        }
        if (mode == "serve" && argc == 3) {
            LoopbackServer srv;
            for (int i = 0; i < std::stoi(argv[2]); ++i)
                srv.db->upsert_transcription(make_note("seed-" + std::to_string(i), 1000 + i));
            std::printf("port: %d\n", srv.port());
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-sync-load: %s\n", e.what());
        return 1;
    }
    return usage();
}
