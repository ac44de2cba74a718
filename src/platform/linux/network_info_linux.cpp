#include "platform/network_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace tellwise::platform {

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string local_ipv4_address() {
    const std::string fallback = "127.0.0.1";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fallback;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    std::string result = fallback;
    // connect() on a UDP socket only picks the route and the source address.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in own{};
        socklen_t len = sizeof own;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
            ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text) && own.sin_addr.s_addr != 0)
            result = text;
    }
    ::close(fd);
    return result;
}

void configure_listening_socket(std::uintptr_t socket) {
    const int fd = static_cast<int>(socket);
    int yes = 1;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second listener share the
    // port silently.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tellwise::platform
