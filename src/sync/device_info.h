#pragma once
// A device taking part in sync: a phone that pushed notes, or the desktop
// describing itself.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tellwise {

struct DeviceInfo {
    std::string device_id;
    std::string device_name;
    std::string platform;       // the desktop always sends "windows"
    std::int64_t last_seen = 0;  // milliseconds since the Unix epoch
    std::string ip_address;     // the desktop sends ""

    nlohmann::json to_json() const;
    // Defaults for missing or null fields; throws SyncRecordError on a
    // non-object or a field of another JSON type.
    static DeviceInfo from_json(const nlohmann::json& j);

    bool operator==(const DeviceInfo&) const = default;
};

}  // namespace tellwise
