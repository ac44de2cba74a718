#include "platform/network_info.h"

#include "platform/windows/utf16_text.h"

#include <ws2tcpip.h>

#include <vector>

namespace tellwise::platform {
namespace {

// Winsock needs one WSAStartup per process before any socket call.
bool ensure_winsock() {
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

}  // namespace

std::string host_name() {
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::vector<wchar_t> buf(size);
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size)) return {};
    return narrow(std::wstring_view(buf.data(), size));
}

std::string local_ipv4_address() {
    const std::string fallback = "127.0.0.1";
    if (!ensure_winsock()) return fallback;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return fallback;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    std::string result = fallback;
    // connect() on a UDP socket only picks the route and the source address.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in own{};
        int len = sizeof own;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
            ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text) && own.sin_addr.s_addr != 0)
            result = text;
    }
    ::closesocket(s);
    return result;
}

void configure_listening_socket(std::uintptr_t socket) {
    BOOL yes = TRUE;
    // Without this, Windows lets another program bind the same port on top
    // of ours (SO_REUSEADDR there means "steal").
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace tellwise::platform
