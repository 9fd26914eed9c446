#pragma once
// Process-wide shared state registered with the window shell at start-up and looked up by
// type. Each is guarded by its own lock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "appshell/app.hpp"

namespace tarvo::shell {

// The store of open plugin and artifact panes.
struct PluginPanes {
    std::mutex mutex;
};

// Answers a request on the "tarvo-plugin" scheme. No pane can be registered yet, so every
// request is answered not found.
appshell::SchemeResponse serve_pane_request(PluginPanes& panes, const std::string& path,
                                            const std::string& query);

// The administrator connections and the current administrator document of the main window.
struct NativeAdminState {
    std::mutex mutex;
    std::optional<std::string> document_nonce;
    std::uint64_t open_connections = 0;
};

std::shared_ptr<NativeAdminState> new_native_admin_state();
// Withdraws the current document's nonce and drops every open administrator connection.
void revoke_any_native_document(NativeAdminState& state);

// The latest snapshot of the in-app update of the local daemon, if one was ever made.
struct LocalUpdates {
    std::mutex mutex;
    std::optional<nlohmann::ordered_json> snapshot;
};

}  // namespace tarvo::shell
