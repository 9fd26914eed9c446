#pragma once
// One relayed administrator connection and its revocation. Any thread.
#include <memory>

#include "async/watch.hpp"
#include "localdaemon/admin/authorizer.hpp"

namespace tarvo::conn::localdaemon::admin {

struct AdminConnection {
    std::shared_ptr<const AdminAuthorizer> authorizer;
    // Set once, never cleared; every waiter on `revoked_watch` wakes when it is.
    async::WatchSender<bool> revoked;
    async::WatchReceiver<bool> revoked_watch;

    explicit AdminConnection(std::shared_ptr<const AdminAuthorizer> authorizer,
                             std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> flag =
                                 async::make_watch<bool>(false));
};

// Marks the connection revoked and wakes everything waiting on it.
void revoke_admin_session(AdminConnection& connection);
bool is_revoked(const AdminConnection& connection);

}  // namespace tarvo::conn::localdaemon::admin
