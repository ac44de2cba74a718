// DNS-SD announcements through avahi-daemon, reached over D-Bus by the Avahi
// client library. The daemon owns the multicast socket, answers queries and
// probes for name conflicts; this side only hands it the records.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/domain.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/service_announcer.h"

namespace tellwise::platform {
namespace {

std::string without_suffix(std::string text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.erase(text.size() - suffix.size());
    return text;
}

// register_service() builds the event loop, client and entry group on the caller's thread, then
// starts the loop and blocks until a callback moves state_ out of PENDING. state_, name_ and
// failure_ are shared with the loop's thread and stay under mutex_. The record fields, type_ to
// own_host_record_, are set before the loop starts and after that used only on its thread, so they
// take no lock.
class AvahiServiceAnnouncer final : public ServiceAnnouncer {
public:
    ~AvahiServiceAnnouncer() override { unregister_service(); }

    // A new registration replaces the old one, which is gone even if the new one fails. When the
    // catch block runs, unwinding has already released the lock start() waited with, so
    // unregister_service() can take mutex_ and stop a loop whose callback may be waiting for it.
    void register_service(const ServiceDescription& service, std::chrono::milliseconds timeout) override {
        unregister_service();
        try {
            start(service, timeout);
        } catch (...) {
            unregister_service();
            throw;
        }
    }

    void unregister_service() override {
        // Stopping the loop first: after that no callback runs, and the
        // frees below talk to the daemon synchronously (the daemon sends
        // the goodbye packets when the group goes).
        if (poll_) avahi_threaded_poll_stop(poll_);
        // Freed in the reverse order of creation: the group belongs to the client, and the client
        // uses the loop's poll API. The null checks let this clean up after a half-finished
        // start() and be called repeatedly.
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
        if (client_) avahi_client_free(client_);
        client_ = nullptr;
        if (poll_) avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        std::lock_guard lock(mutex_);
        state_ = State::IDLE;
        name_.clear();
    }

    // Gives the name after any conflict renaming, and an empty string while pending, after a
    // failure or when nothing is registered.
    std::string published_instance_name() const override {
        std::lock_guard lock(mutex_);
        return state_ == State::ESTABLISHED ? name_ : std::string();
    }

private:
    enum class State { IDLE, PENDING, ESTABLISHED, FAILED };

    void start(const ServiceDescription& service, std::chrono::milliseconds timeout) {
        // The final dot goes first, or ".local" would not be at the end: "_http._tcp.local."
        // becomes "_http._tcp.local", then "_http._tcp". The host name loses only its dot and
        // keeps its domain.
        type_ = without_suffix(without_suffix(service.service_type, "."), ".local");
        host_ = without_suffix(service.host_name, ".");
        port_ = service.port;
        txt_ = service.txt;
        if (!avahi_address_parse(service.ipv4_address.c_str(), AVAHI_PROTO_INET, &address_))
            throw std::runtime_error("invalid IPv4 address '" + service.ipv4_address + "'");
        if (!avahi_is_valid_service_name(service.instance_name.c_str()))
            throw std::runtime_error("invalid service instance name '" + service.instance_name + "'");
        if (!avahi_is_valid_service_type_strict(type_.c_str()))
            throw std::runtime_error("invalid service type '" + service.service_type + "'");
        {
            // Set before the client and group exist: their callbacks can already run during
            // creation, and PENDING must not overwrite a failure reported there.
            std::lock_guard lock(mutex_);
            name_ = service.instance_name;
            state_ = State::PENDING;
            failure_.clear();
        }

        poll_ = avahi_threaded_poll_new();
        if (!poll_) throw std::runtime_error("cannot create the Avahi event loop");
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL this fails at once when no daemon is running, instead of
        // waiting for one to appear.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &client_callback, this, &error);
        if (!client_) throw std::runtime_error(std::string("cannot reach avahi-daemon: ") + avahi_strerror(error));
        const AvahiClientState client_state = avahi_client_get_state(client_);
        if (client_state != AVAHI_CLIENT_S_RUNNING && client_state != AVAHI_CLIENT_S_REGISTERING)
            throw std::runtime_error("avahi-daemon is not ready (its host name is in conflict or it failed)");

        // The host name gets exactly one address record, ours, even when it
        // is the daemon's own name (which it publishes with every address of
        // the machine): phones are to reach the address that routes outward.
        own_host_record_ = !host_.empty();

        group_ = avahi_entry_group_new(client_, &group_callback, this);
        if (!group_) throw std::runtime_error(client_error("cannot create an Avahi entry group"));
        if (const int r = add_records(group_); r < 0)
            throw std::runtime_error(std::string("cannot publish the service: ") + avahi_strerror(r));
        if (avahi_threaded_poll_start(poll_) < 0) throw std::runtime_error("cannot start the Avahi event loop");

        std::unique_lock lock(mutex_);
        // The predicate is checked before the first sleep, so a confirmation that is already in is
        // not missed. A name conflict during the wait keeps the state PENDING, and the retry under
        // the new name shares this timeout.
        if (!cv_.wait_for(lock, timeout, [&] { return state_ != State::PENDING; }))
            throw std::runtime_error("avahi-daemon did not confirm the service in time");
        if (state_ == State::FAILED) throw std::runtime_error(failure_);
    }

    std::string client_error(const std::string& what) const {
        return what + ": " + avahi_strerror(avahi_client_errno(client_));
    }

    // Runs on the caller before the loop starts, and later on the loop's
    // thread (after a conflict), never on both at once.
    int add_records(AvahiEntryGroup* group) {
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add_pair prepends; add in reverse to keep order.
        for (auto it = txt_.rbegin(); it != txt_.rend(); ++it)
            txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
        std::string name;
        {
            // Copied so that mutex_ is not held during the calls to the daemon, and
            // published_instance_name() need not wait for them.
            std::lock_guard lock(mutex_);
            name = name_;
        }
        // With a null host the daemon points the service at its own host name and the addresses it
        // publishes for that.
        const char* host = own_host_record_ ? host_.c_str() : nullptr;
        int r = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                     name.c_str(), type_.c_str(), nullptr, host, port_, txt);
        avahi_string_list_free(txt);
        if (r < 0) return r;
        if (own_host_record_) {
            // NO_REVERSE leaves out the address-to-name record, which could clash with the one the
            // daemon publishes for the same address.
            r = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                              host_.c_str(), &address_);
            if (r < 0) return r;
        }
        return avahi_entry_group_commit(group);
    }

    // During start() this ends the wait and becomes its exception. Later nobody waits, and the
    // failure shows only as an empty published_instance_name().
    void fail(const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            state_ = State::FAILED;
            failure_ = why;
        }
        cv_.notify_all();
    }

    // Uses the client it is handed, because client_ is still unset when Avahi calls this from
    // inside avahi_client_new().
    static void client_callback(AvahiClient* client, AvahiClientState state, void* self_ptr) {
        auto* self = static_cast<AvahiServiceAnnouncer*>(self_ptr);
        if (state == AVAHI_CLIENT_FAILURE)
            self->fail(std::string("lost avahi-daemon: ") + avahi_strerror(avahi_client_errno(client)));
    }

    static void group_callback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self_ptr) {
        auto* self = static_cast<AvahiServiceAnnouncer*>(self_ptr);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            {
                std::lock_guard lock(self->mutex_);
                self->state_ = State::ESTABLISHED;
            }
            self->cv_.notify_all();
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another device on the link uses this name: take the daemon's
            // usual alternative ("Name #2") and our host name goes, since a
            // host record that conflicts would keep conflicting.
            {
                std::lock_guard lock(self->mutex_);
                char* alternative = avahi_alternative_service_name(self->name_.c_str());
                self->name_ = alternative;
                avahi_free(alternative);
            }
            self->own_host_record_ = false;
            // The group must be emptied before it is filled again, or the records under the old
            // name would still be in it. The new commit brings another callback, so a second
            // conflict moves on from "Name #2" to "Name #3" in the same way.
            avahi_entry_group_reset(group);
            if (const int r = self->add_records(group); r < 0)
                self->fail(std::string("cannot publish the service after a name conflict: ") + avahi_strerror(r));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(std::string("avahi-daemon refused the service: ") +
                       avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        // The uncommitted and registering states are steps on the way and leave state_ as it is,
        // so start() goes on waiting.
        default:
            break;
        }
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;

    std::string type_;
    std::string host_;
    std::uint16_t port_ = 0;
    AvahiAddress address_{};
    std::vector<std::pair<std::string, std::string>> txt_;
    bool own_host_record_ = false;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = State::IDLE;
    std::string name_;
    std::string failure_;
};

}  // namespace

std::unique_ptr<ServiceAnnouncer> create_service_announcer() { return std::make_unique<AvahiServiceAnnouncer>(); }

}  // namespace tellwise::platform
