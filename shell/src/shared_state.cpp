#include "shared_state.hpp"

namespace tarvo::shell {

std::shared_ptr<NativeAdminState> new_native_admin_state() {
    return std::make_shared<NativeAdminState>();
}

}  // namespace tarvo::shell
