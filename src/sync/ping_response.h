#pragma once
// The desktop's answer to a phone's ping.
#include <string>

#include <nlohmann/json.hpp>

namespace tellwise {

// The sync protocol's version (announced by mDNS too).
inline constexpr const char* SYNC_PROTOCOL_VERSION = "1.2.1";
// What the desktop calls its platform towards the phone app.
inline constexpr const char* SYNC_PLATFORM = "windows";

struct PingResponse {
    std::string status = "online";
    std::string platform = SYNC_PLATFORM;
    std::string device;  // the desktop's device name
    std::string version = SYNC_PROTOCOL_VERSION;
    std::string mode = "server";

    nlohmann::json to_json() const;
};

}  // namespace tellwise
