// DNS-SD announcements through the DNS-SD service built into Windows 10 and
// later (DnsServiceRegister). The system's mDNS responder answers queries;
// registration and withdrawal complete asynchronously through callbacks.
#include "platform/windows/utf16_text.h"

#include <windns.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/service_announcer.h"

namespace tellwise::platform {
namespace {

// DNS_REQUEST_PENDING from winerror.h; older MinGW headers lack it.
constexpr DWORD REQUEST_PENDING = 9506;

// Text that lacks the suffix comes back unchanged. For the suffix ".", "_http._tcp.local." becomes
// "_http._tcp.local", and an instance "Desk" is then announced as "Desk._http._tcp.local".
std::string without_suffix(std::string text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.erase(text.size() - suffix.size());
    return text;
}

std::string status_text(DWORD status) {
    return "[WinError " + std::to_string(status) + "] " + std::system_category().message(static_cast<int>(status));
}

// Holds at most one registration and makes the asynchronous DNS-SD calls look synchronous. An
// operation raises pending_, starts the request and waits on cv_ until on_registered clears the
// flag or time runs out. Registration and withdrawal share the flag, the callback and request_, so
// the request has to stay in place after a successful registration.
class WindowsServiceAnnouncer final : public ServiceAnnouncer {
public:
    // May block for up to five seconds while the withdrawal is awaited.
    ~WindowsServiceAnnouncer() override { unregister_service(); }

    void register_service(const ServiceDescription& service, std::chrono::milliseconds timeout) override {
        // The members have room for one announcement only, so an earlier one goes first. If a
        // later step throws, that earlier announcement stays withdrawn.
        unregister_service();
        IN_ADDR ip{};
        if (::InetPtonA(AF_INET, service.ipv4_address.c_str(), &ip) != 1)
            throw std::runtime_error("invalid IPv4 address '" + service.ipv4_address + "'");
        ip4_ = ip.S_un.S_addr;  // network byte order, as the API expects

        // The API takes the full instance name: "<label>.<type>" without the
        // root dot, and the host name the same way.
        const std::wstring instance =
            widen(service.instance_name + "." + without_suffix(service.service_type, "."));
        const std::wstring host = widen(without_suffix(service.host_name, "."));
        std::vector<std::wstring> keys, values;
        for (const auto& [k, v] : service.txt) {
            keys.push_back(widen(k));
            values.push_back(widen(v));
        }
        // Pointers are taken only once both string vectors are complete: growing a vector moves
        // its strings, and the characters of short ones can live inside the string object itself.
        std::vector<PCWSTR> key_ptrs, value_ptrs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            key_ptrs.push_back(keys[i].c_str());
            value_ptrs.push_back(values[i].c_str());
        }
        // No IPv6 address is given, and priority and weight are zero. The record belongs to this
        // object until release_instance frees it, on the failure paths below or after withdrawal.
        instance_ = ::DnsServiceConstructInstance(instance.c_str(), host.c_str(), &ip4_, nullptr, service.port, 0, 0,
                                                  static_cast<DWORD>(keys.size()), key_ptrs.data(), value_ptrs.data());
        if (!instance_) throw std::runtime_error("cannot describe the service (DnsServiceConstructInstance failed)");

        {
            std::lock_guard lock(mutex_);
            // Set before the request starts, because the callback may run on another thread before
            // DnsServiceRegister returns; raising the flag afterwards could erase that answer and
            // make the wait time out.
            pending_ = true;
            status_ = ERROR_SUCCESS;
            name_ = service.instance_name;
        }
        request_ = {};
        request_.Version = DNS_QUERY_REQUEST_VERSION1;
        // Index 0 means all network interfaces.
        request_.InterfaceIndex = 0;
        request_.pServiceInstance = instance_;
        request_.pRegisterCompletionCallback = &on_registered;
        request_.pQueryContext = this;
        request_.unicastEnabled = FALSE;

        const DWORD started = ::DnsServiceRegister(&request_, &cancel_);
        // Pending is the success answer of this call; any other value is an immediate error, so
        // waiting would be pointless.
        if (started != REQUEST_PENDING) {
            release_instance();
            throw std::runtime_error("DnsServiceRegister failed: " + status_text(started));
        }
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups as well as a callback that finished before the
        // wait began.
        if (!cv_.wait_for(lock, timeout, [&] { return !pending_; })) {
            lock.unlock();
            ::DnsServiceRegisterCancel(&cancel_);
            release_instance();
            throw std::runtime_error("the DNS-SD service did not confirm the registration in time");
        }
        if (status_ != ERROR_SUCCESS) {
            // Copied while the mutex is still held, since the message is built after unlocking.
            const DWORD status = status_;
            lock.unlock();
            release_instance();
            throw std::runtime_error("DNS-SD registration failed: " + status_text(status));
        }
        // Set only after confirmation, so after a failed attempt published_instance_name returns
        // an empty string and unregister_service has nothing to do.
        registered_ = true;
    }

    void unregister_service() override {
        if (!registered_) return;
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        request_.pRegisterCompletionCallback = &on_registered;
        // The outcome of the withdrawal is not examined: after an error, an answer or five
        // seconds, the local state is cleared all the same.
        if (::DnsServiceDeRegister(&request_, nullptr) == REQUEST_PENDING) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !pending_; });
        }
        registered_ = false;
        release_instance();
    }

    std::string published_instance_name() const override {
        std::lock_guard lock(mutex_);
        return registered_ ? name_ : std::string();
    }

private:
    // Resetting the pointer makes a repeated call do nothing instead of freeing the record twice.
    void release_instance() {
        if (instance_) ::DnsServiceFreeInstance(instance_);
        instance_ = nullptr;
    }

    static VOID WINAPI on_registered(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
        auto* self = static_cast<WindowsServiceAnnouncer*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->status_ = status;
            self->pending_ = false;
            // The system may have renamed the instance after a conflict.
            if (status == ERROR_SUCCESS && instance && instance->pszInstanceName) {
                std::string full = narrow(instance->pszInstanceName);
                // Cuts the full name at the first "._": "Desk (2)._http._tcp.local" yields "Desk
                // (2)". A dot inside the label survives unless an underscore follows it.
                if (const auto dot = full.find("._"); dot != std::string::npos) self->name_ = full.substr(0, dot);
            }
        }
        if (instance) ::DnsServiceFreeInstance(instance);
        self->cv_.notify_all();
    }

    IP4_ADDRESS ip4_ = 0;
    PDNS_SERVICE_INSTANCE instance_ = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request_{};
    DNS_SERVICE_CANCEL cancel_{};
    bool registered_ = false;

    // Guards pending_, status_ and name_, which the callback also writes. Mutable so that the
    // const name getter can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    DWORD status_ = ERROR_SUCCESS;
    std::string name_;
};

}  // namespace

std::unique_ptr<ServiceAnnouncer> create_service_announcer() { return std::make_unique<WindowsServiceAnnouncer>(); }

}  // namespace tellwise::platform
