#include "localdaemon/admin/session.hpp"

namespace tarvo::conn::localdaemon::admin {

AdminConnection::AdminConnection(std::shared_ptr<const AdminAuthorizer> auth,
                                 std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> flag)
    : authorizer(std::move(auth)), revoked(std::move(flag.first)), revoked_watch(std::move(flag.second)) {}

void revoke_admin_session(AdminConnection& connection) {
    if (!connection.revoked.value()) connection.revoked.send(true);
}

bool is_revoked(const AdminConnection& connection) { return connection.revoked.value(); }

}  // namespace tarvo::conn::localdaemon::admin
