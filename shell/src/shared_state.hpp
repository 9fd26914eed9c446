#pragma once
// Process-wide shared state registered with the window shell at start-up and looked up by
// type. Each is guarded by its own lock. The plugin pane store is in pluginpane.hpp.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "localdaemon/admin/state.hpp"
#include "localdaemon/local_update.hpp"

namespace tarvo::shell {

// The page the main web view may use the administrator relay from: its nonce (64 hex digits;
// absent when no page may), a generation that grows with every page load, and whether that
// load is still under way.
using conn::localdaemon::admin::NativeDocument;

// What a URL is, as the navigation trace names it.
enum class NavigationKind : std::uint8_t { packaged, plugin, blank, dev, other, unknown };
// What the start of a page load did with the administrator document.
enum class NavigationOutcome : std::uint8_t {
    no_challenge,
    sent,
    discarded_current,
    discarded_eval
};
enum class NavigationEvent : std::uint8_t { started, finished };

struct NavigationTraceRecord {
    std::uint64_t seq = 0;
    NavigationEvent event = NavigationEvent::started;
    bool main_window = false;
    NavigationKind destination = NavigationKind::unknown;
    NavigationKind current = NavigationKind::unknown;
    std::optional<NavigationOutcome> outcome;  // "started" entries only
};

// The last 50 navigation events of the process, oldest first, under their own lock.
struct NavigationTrace {
    std::mutex mutex;
    std::uint64_t last_seq = 0;
    std::deque<NavigationTraceRecord> entries;
};

// The administrator relay (its connections, the main window's document, the authorizer) and
// the navigation trace.
struct NativeAdminState {
    explicit NativeAdminState(std::shared_ptr<const conn::localdaemon::admin::AdminAuthorizer> authorizer = nullptr);
    std::shared_ptr<conn::localdaemon::admin::AdminRelayState> relay_state;
    conn::localdaemon::admin::AdminRelayState& relay;
    NavigationTrace trace;
};

// The shell builds its state without an authorizer; tests give one.
std::shared_ptr<NativeAdminState> new_native_admin_state(
    std::shared_ptr<const conn::localdaemon::admin::AdminAuthorizer> authorizer = nullptr);

// The latest snapshot of the in-app update of the local daemon, if one was ever made. The lock
// is held only to copy, compare or replace it.
struct LocalUpdates {
    std::mutex mutex;
    std::optional<conn::localdaemon::LocalDaemonUpdate> snapshot;
};

}  // namespace tarvo::shell
