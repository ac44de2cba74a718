#pragma once
// Announces one network service on the local link by DNS-SD over multicast
// DNS, through the operating system's own responder (avahi-daemon on Linux,
// the DNS-SD service of Windows).
//
//   auto announcer = tellwise::platform::create_service_announcer();
//   announcer->register_service({"MYPC", "_tellwise._tcp.local.", "MYPC.local.",
//                                "192.168.1.20", 7777, {{"platform", "windows"}}});
//   ...
//   announcer->unregister_service();
//
// Not thread-safe: one owner calls register/unregister.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tellwise::platform {

struct ServiceDescription {
    std::string instance_name;  // the instance label, e.g. "MYPC"
    std::string service_type;   // e.g. "_tellwise._tcp.local."
    std::string host_name;      // e.g. "MYPC.local."
    std::string ipv4_address;   // dotted
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order
};

class ServiceAnnouncer {
public:
    virtual ~ServiceAnnouncer() = default;

    // Publishes the service and waits until the responder has accepted it
    // (or `timeout` passed). Throws std::runtime_error with the reason on any
    // failure (no responder running, invalid description, time-out), leaving
    // nothing published.
    virtual void register_service(const ServiceDescription& service,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;

    // Withdraws the service (a goodbye is sent) and lets go of the
    // responder. Does nothing when nothing is published. Never throws.
    virtual void unregister_service() = 0;

    // The instance label actually published: the requested one, or the
    // responder's alternative after a name conflict on the network.
    virtual std::string published_instance_name() const = 0;
};

std::unique_ptr<ServiceAnnouncer> create_service_announcer();

}  // namespace tellwise::platform
