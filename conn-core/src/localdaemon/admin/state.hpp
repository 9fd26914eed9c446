#pragma once
// The process-wide state of the administrator relay: the open relayed connections, the
// document of the main web view that every relay command must name, the optional authorizer
// and the source of connection ids.
//
// Lock order: `mutex` first, then the document; no other lock is taken while `mutex` is held,
// and nothing waits while holding it. Any thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/watch.hpp"
#include "localdaemon/admin/authorizer.hpp"
#include "localdaemon/admin/transport.hpp"

namespace tarvo::conn::localdaemon::admin {

struct AdminConnection;

// The document of the main web view: its nonce, the generation of its page load and whether
// that load is still under way.
struct NativeDocument {
    std::optional<std::string> nonce;
    std::uint64_t generation = 0;
    bool pending = false;
    bool operator==(const NativeDocument&) const = default;
};

// Connection ids hashed with a seed drawn once per process, so that a page cannot steer the
// map's buckets.
struct SeededIdHash {
    std::uint64_t seed = 0;
    std::size_t operator()(std::uint64_t id) const noexcept;
};

// An entry without a connection is a reservation held while an open is under way.
using ConnectionMap =
    std::unordered_map<std::uint64_t, std::shared_ptr<AdminConnection>, SeededIdHash>;

// The most entries the map holds, reservations included.
inline constexpr std::size_t kMaxAdminConnections = 128;

struct AdminRelayState {
    std::mutex mutex;  // guards `connections`, `document` and `version`
    ConnectionMap connections;
    NativeDocument document;    // the current value of the document channel
    std::uint64_t version = 0;  // grows with every publication of a document
    // Carries `version` to waiters: every publication sends the new version.
    async::WatchSender<std::uint64_t> document_changes;
    async::WatchReceiver<std::uint64_t> document_watch;
    std::shared_ptr<const AdminAuthorizer> authorizer;  // none in the state the shell builds
    std::atomic<std::uint64_t> next_id{1};
    // How the relay commands open a channel; none means the real one. Set before any command.
    AdminConnector connector;

    AdminRelayState(std::uint64_t seed, std::shared_ptr<const AdminAuthorizer> authorizer);

private:
    AdminRelayState(
        std::uint64_t seed, std::shared_ptr<const AdminAuthorizer> authorizer,
        std::pair<async::WatchSender<std::uint64_t>, async::WatchReceiver<std::uint64_t>> watch);
};

// A fresh state: empty map with a random seed, the first document (no nonce, generation 0, not
// pending), version 0, next id 1. A failed draw of the seed leaves it 0.
std::shared_ptr<AdminRelayState> new_admin_relay_state(
    std::shared_ptr<const AdminAuthorizer> authorizer = nullptr);

// The document a relay command was accepted for: the channel's version at that moment. It is
// current while no later document has been published and the page is not loading.
struct DocumentLease {
    std::uint64_t version = 0;
};
// `closed` unless the lease is current. The caller holds `state.mutex`.
std::expected<void, AdminError> lease_current_locked(const AdminRelayState& state,
                                                     const DocumentLease& lease);

// Publishes `next` as the current document. The caller holds `state.mutex`.
void publish_document(AdminRelayState& state, NativeDocument next);

// Takes every entry out of the map. The caller holds `state.mutex`; it revokes the connections
// after releasing it.
ConnectionMap take_connections(AdminRelayState& state);

// Revokes every connection of `taken` (reservations have none).
void revoke_all(const ConnectionMap& taken);

}  // namespace tarvo::conn::localdaemon::admin
