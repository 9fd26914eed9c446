/*
 * Creates the administrator relay state and binds a reference to it, which relies on relay_state
 * being declared, and so initialized, before relay.
 */
#include "shared_state.hpp"

namespace tarvo::shell {

NativeAdminState::NativeAdminState(std::shared_ptr<const conn::localdaemon::admin::AdminAuthorizer> authorizer)
    : relay_state(conn::localdaemon::admin::new_admin_relay_state(std::move(authorizer))), relay(*relay_state) {}

std::shared_ptr<NativeAdminState> new_native_admin_state(
    std::shared_ptr<const conn::localdaemon::admin::AdminAuthorizer> authorizer) {
    return std::make_shared<NativeAdminState>(std::move(authorizer));
}

}  // namespace tarvo::shell
