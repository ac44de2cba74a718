#pragma once
// What the user interface shows about network sync.
#include <cstdint>
#include <optional>
#include <string>

namespace tellwise {

struct SyncStatus {
    bool enabled = false;         // sync switched on
    bool server_running = false;  // the HTTP server is serving
    bool mdns_running = false;    // the announcement is registered
    std::string local_ip;         // empty while there is no server
    int port = 7777;
    std::string device_name;
    std::int64_t transcription_count = 0;  // 0 while the database is closed
    std::int64_t connected_devices = 0;    // every phone that ever pushed
    std::int64_t last_sync_time = 0;       // ms since the epoch of the last push that brought notes
    std::optional<std::string> error;      // why the last start failed

    bool operator==(const SyncStatus&) const = default;
};

}  // namespace tellwise
