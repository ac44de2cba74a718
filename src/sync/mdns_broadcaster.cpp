/*
 * Publishes the desktop's sync service through the platform's announcer and withdraws it again.
 * start() builds a description from the current address, registers it, and keeps announcer and
 * description as members while the broadcast runs; stop() and a failed start() drop both. running_
 * is set after registration has gone through, so stop() can rely on responder_ being there
 * whenever the flag is true.
 */
#include "sync/mdns_broadcaster.h"

#include <fmt/format.h>

#include "core/logging_config.h"
#include "platform/network_info.h"
#include "sync/ping_response.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.mdns"); }

}  // namespace

MDNSBroadcaster::MDNSBroadcaster(int port, std::string device_name)
    : port_(port), device_name_(device_name.empty() ? platform::host_name() : std::move(device_name)) {}

MDNSBroadcaster::~MDNSBroadcaster() { stop(); }

platform::ServiceDescription MDNSBroadcaster::describe() const {
    platform::ServiceDescription s;
    s.instance_name = device_name_;
    s.service_type = SERVICE_TYPE;
    // "MYPC" becomes "MYPC.local."; the final dot marks a complete name.
    s.host_name = device_name_ + ".local.";
    s.ipv4_address = platform::local_ipv4_address();
    s.port = static_cast<std::uint16_t>(port_);
    s.txt = {{"platform", SYNC_PLATFORM}, {"version", SYNC_PROTOCOL_VERSION}};
    return s;
}

bool MDNSBroadcaster::start() {
    if (running_) {
        log().warning("mDNS already broadcasting");
        return true;
    }
    try {
        auto service = describe();
        responder_ = platform::create_service_announcer();
        responder_->register_service(service);
        // The name actually published can differ from the one asked for. An empty one means none
        // was reported, and the log then falls back to device_name_.
        const std::string published = responder_->published_instance_name();
        if (!published.empty() && published != service.instance_name)
            log().warning(fmt::format("Another device uses the name '{}' on this network; announced as '{}'",
                                      service.instance_name, published));
        // `service` is moved from here, so the log line below reads service_.
        service_ = std::move(service);
        running_ = true;
        log().info(fmt::format("mDNS broadcasting: {}.{} at {}:{}", published.empty() ? device_name_ : published,
                               SERVICE_TYPE, service_->ipv4_address, port_));
        return true;
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to start mDNS: {}", e.what()));
        // Drops a half-registered announcer, so that a later start() begins afresh.
        responder_.reset();
        service_.reset();
        running_ = false;
        return false;
    }
}

void MDNSBroadcaster::stop() {
    if (!running_) return;
    try {
        responder_->unregister_service();
        log().info("mDNS broadcast stopped");
    } catch (const std::exception& e) {
        // A failed withdrawal is just logged: the members are cleared either way, and start() can
        // announce again.
        log().error(fmt::format("Error stopping mDNS: {}", e.what()));
    }
    responder_.reset();
    service_.reset();
    running_ = false;
}

}  // namespace tellwise
