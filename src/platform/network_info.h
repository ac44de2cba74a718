#pragma once
// What the sync server needs to know about this computer's network: its
// name, the address other devices on the local network reach it at, and how
// a listening socket claims its port.
#include <cstdint>
#include <string>

namespace tellwise::platform {

// The computer's host name (empty when the system does not tell).
std::string host_name();

// The IPv4 address the system would use to reach the internet, in dotted
// form: a UDP socket is "connected" towards a public address (no packet is
// sent) and its own address is read back. "127.0.0.1" on any failure.
std::string local_ipv4_address();

// Socket options for a listening TCP socket: the port can be bound again
// right after a stop (connections in TIME_WAIT do not block it), but never
// while another socket is listening on it.
void configure_listening_socket(std::uintptr_t socket);

}  // namespace tellwise::platform
