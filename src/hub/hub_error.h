#pragma once
#include <stdexcept>
#include <string>

namespace tellwise {

// A failure of the Hub cache or of a transfer from the Hub. The message is
// meant for people (it names the repository, file or address); kind() is for
// code that must tell a missing cache entry from a network problem.
class HubError : public std::runtime_error {
public:
    enum class Kind {
        NOT_CACHED,    // local-only lookup found nothing usable
        NETWORK,       // no connection, time-out, transfer cut off
        HTTP,          // the server answered with an error status
        NOT_FOUND,     // repository, revision or file unknown to the Hub
        BAD_RESPONSE,  // an answer that does not make sense (bad JSON, unsafe names)
        INTEGRITY,     // downloaded bytes do not match the size or hash announced
        FILESYSTEM,    // the cache cannot be written
    };

    HubError(Kind kind, const std::string& message, long http_status = 0)
        : std::runtime_error(message), kind_(kind), http_status_(http_status) {}

    Kind kind() const { return kind_; }
    long http_status() const { return http_status_; }

private:
    Kind kind_;
    long http_status_;
};

}  // namespace tellwise
