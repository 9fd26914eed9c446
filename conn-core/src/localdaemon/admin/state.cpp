/*
 * Builds the relay's shared state and carries out the short steps on it that run under its mutex:
 * publishing a document, checking a lease and emptying the connection map. Publishing raises the
 * version, which makes leases taken earlier stale. Revocation works on a map already taken out of
 * the state, so it can run once the mutex is released.
 */
#include "localdaemon/admin/state.hpp"

#include <array>
#include <cstring>

#include "localdaemon/admin/session.hpp"
#include "os/random.hpp"

namespace tarvo::conn::localdaemon::admin {

std::size_t SeededIdHash::operator()(std::uint64_t id) const noexcept {
    // splitmix64 of the id mixed with the seed
    std::uint64_t z = id + seed + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31U));
}

AdminRelayState::AdminRelayState(std::uint64_t seed, std::shared_ptr<const AdminAuthorizer> auth)
    : AdminRelayState(seed, std::move(auth), async::make_watch<std::uint64_t>(0)) {}

AdminRelayState::AdminRelayState(
    std::uint64_t seed, std::shared_ptr<const AdminAuthorizer> auth,
    std::pair<async::WatchSender<std::uint64_t>, async::WatchReceiver<std::uint64_t>> watch)
    : connections(0, SeededIdHash{seed}),
      document_changes(std::move(watch.first)),
      document_watch(std::move(watch.second)),
      authorizer(std::move(auth)) {}

std::shared_ptr<AdminRelayState> new_admin_relay_state(
    std::shared_ptr<const AdminAuthorizer> authorizer) {
    std::array<std::byte, 8> bytes{};
    std::uint64_t seed = 0;
    if (os::fill_random(bytes)) std::memcpy(&seed, bytes.data(), sizeof seed);
    return std::make_shared<AdminRelayState>(seed, std::move(authorizer));
}

void publish_document(AdminRelayState& state, NativeDocument next) {
    state.document = std::move(next);
    // Raised even when `next` equals the old document: a lease taken at version 4 is refused once
    // this makes it 5.
    ++state.version;
    state.document_changes.send(state.version);
}

std::expected<void, AdminError> lease_current_locked(const AdminRelayState& state,
                                                     const DocumentLease& lease) {
    // While a page load is pending, even a lease carrying the current version is refused.
    if (state.document.pending || state.version != lease.version)
        return std::unexpected(admin_error(AdminErrorKind::closed));
    return {};
}

ConnectionMap take_connections(AdminRelayState& state) {
    // Swapping exchanges the hash functions too, so the empty map needs the same seeded one for
    // the state to keep its seed.
    ConnectionMap taken(0, state.connections.hash_function());
    taken.swap(state.connections);
    return taken;
}

void revoke_all(const ConnectionMap& taken) {
    for (const auto& [id, connection] : taken)
        if (connection) revoke_admin_session(*connection);
}

}  // namespace tarvo::conn::localdaemon::admin
