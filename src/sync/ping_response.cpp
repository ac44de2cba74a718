/*
 * Turns the ping answer into a JSON object keyed by member name.
 */
#include "sync/ping_response.h"

namespace tellwise {

nlohmann::json PingResponse::to_json() const {
    return {{"status", status}, {"platform", platform}, {"device", device}, {"version", version}, {"mode", mode}};
}

}  // namespace tellwise
