#pragma once
// What vouches for the administrator daemon. The channel asks it for the daemon's identity
// before it connects, and asks `verify` before every use and once a second while a connection
// is open. Implementations must be callable from any thread.
#include <expected>

#include "localdaemon/admin/error.hpp"
#include "os/process_identity.hpp"

namespace tarvo::conn::localdaemon::admin {

class AdminAuthorizer {
public:
    virtual ~AdminAuthorizer() = default;
    // The identity of the daemon this authorizer vouches for.
    virtual os::ProcessIdentity administrator_identity() const = 0;
    // Success, or why the channel may not be used now (the only source of `cooling_down`).
    virtual std::expected<void, AdminError> verify() const = 0;
};

}  // namespace tarvo::conn::localdaemon::admin
