/*
 * Converts a device description to and from a JSON object, with both directions using the same
 * five keys.
 */
#include "sync/device_info.h"

#include "sync/record_fields.h"

namespace tellwise {

nlohmann::json DeviceInfo::to_json() const {
    return {{"device_id", device_id},
            {"device_name", device_name},
            {"platform", platform},
            {"last_seen", last_seen},
            {"ip_address", ip_address}};
}

DeviceInfo DeviceInfo::from_json(const nlohmann::json& j) {
    using namespace record_fields;
    // The key lookups find nothing in an array or number, so without this check one would come
    // back as a device full of defaults.
    require_object(j, "device_info");
    DeviceInfo d;
    d.device_id = get_string(j, "device_id");
    d.device_name = get_string(j, "device_name");
    d.platform = get_string(j, "platform");
    d.last_seen = get_int64(j, "last_seen");
    d.ip_address = get_string(j, "ip_address");
    return d;
}

}  // namespace tellwise
