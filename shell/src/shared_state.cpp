#include "shared_state.hpp"

namespace tarvo::shell {

appshell::SchemeResponse serve_pane_request(PluginPanes& panes, const std::string&, const std::string&) {
    std::lock_guard lock(panes.mutex);
    appshell::SchemeResponse r;
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
}

std::shared_ptr<NativeAdminState> new_native_admin_state() { return std::make_shared<NativeAdminState>(); }

void revoke_any_native_document(NativeAdminState& state) {
    std::lock_guard lock(state.mutex);
    state.document_nonce.reset();
    state.open_connections = 0;
}

}  // namespace tarvo::shell
