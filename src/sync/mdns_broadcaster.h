#pragma once
// Announces the sync server on the local network by mDNS/DNS-SD, so the
// phone app finds the desktop without an address typed in.
//
//   tellwise::MDNSBroadcaster mdns(7777, "MYPC");
//   mdns.start();   // "MYPC._tellwise._tcp.local." -> MYPC.local. 192.168.1.20:7777
//   ...
//   mdns.stop();
//
// Not thread-safe: one owner (the sync manager) calls start/stop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/service_announcer.h"

namespace tellwise {

class MDNSBroadcaster {
public:
    static constexpr const char* SERVICE_TYPE = "_tellwise._tcp.local.";

    // Empty device name: the computer's host name.
    explicit MDNSBroadcaster(int port = 7777, std::string device_name = {});
    ~MDNSBroadcaster();
    MDNSBroadcaster(const MDNSBroadcaster&) = delete;
    MDNSBroadcaster& operator=(const MDNSBroadcaster&) = delete;

    // True when announced (also when it already was); false, with the
    // reason logged, when the system's responder refuses or is absent.
    bool start();
    void stop();
    bool is_running() const { return running_; }

    // What start() publishes (built afresh from the current local address).
    platform::ServiceDescription describe() const;
    const std::string& device_name() const { return device_name_; }

private:
    int port_;
    std::string device_name_;
    std::unique_ptr<platform::ServiceAnnouncer> responder_;
    std::optional<platform::ServiceDescription> service_;
    bool running_ = false;
};

}  // namespace tellwise
