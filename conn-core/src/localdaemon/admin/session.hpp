#pragma once
// One relayed administrator connection: its record, the four operations behind the relay
// commands (open, send, receive, close), its revocation and its watchdog. A connection is
// usable only while the document lease it is used with is current, it is not revoked, and the
// authorizer still verifies the very daemon process it vouched for. Any thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/fifo_mutex.hpp"
#include "async/watch.hpp"
#include "localdaemon/admin/authorizer.hpp"
#include "localdaemon/admin/requests.hpp"
#include "localdaemon/admin/state.hpp"
#include "localdaemon/admin/transport.hpp"
#include "localdaemon/admin/wire.hpp"

namespace tarvo::conn::localdaemon::admin {

inline constexpr std::chrono::seconds kAdminCheckInterval{1};
inline constexpr std::chrono::seconds kAdminWriteDeadline{5};
inline constexpr std::size_t kMaxAdminMessage = 8388608;

struct AdminConnection {
    std::shared_ptr<const AdminAuthorizer> authorizer;
    // Set once, never cleared; every waiter on a copy of `revoked_watch` wakes when it is.
    async::WatchSender<bool> revoked;
    async::WatchReceiver<bool> revoked_watch;
    // The channel; none for a record made without one.
    std::optional<AdminPipe> pipe;
    FifoMutex reader;  // held by the one receive reading; guards `progress`
    FrameReadProgress progress;
    FifoMutex writer;  // held by the one frame being written; guards `writing`
    // The writing half: a second descriptor of the same socket, so that a receive and a send
    // on different threads never share one socket object.
    std::optional<AdminSocket> writing;

    explicit AdminConnection(std::shared_ptr<const AdminAuthorizer> authorizer,
                             std::optional<AdminPipe> pipe = std::nullopt,
                             std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> flag =
                                 async::make_watch<bool>(false));
};

// Marks the connection revoked and wakes everything waiting on it.
void revoke_admin_session(AdminConnection& connection);
bool is_revoked(const AdminConnection& connection);

// `closed` once revoked; else the authorizer's verdict, then whether the daemon is still the
// process it was.
std::expected<void, AdminError> verify_admin_session(const AdminConnection& connection);

// The channel opened by `connect_admin_pipe`.
AdminConnector default_admin_connector();

boost::asio::awaitable<std::expected<std::uint64_t, AdminError>> open_admin_connection(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, AdminConnector connect);
boost::asio::awaitable<std::expected<void, AdminError>> send_admin_request(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, std::uint64_t id,
    ControlRequest request);
boost::asio::awaitable<std::expected<std::string, AdminError>> receive_admin_message(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, std::uint64_t id);
std::expected<void, AdminError> close_connection(AdminRelayState& state, const DocumentLease& lease,
                                                 std::uint64_t id);

// The registered connection under `id`; `closed` for a stale lease, a missing id or a
// reservation.
std::expected<std::shared_ptr<AdminConnection>, AdminError> find_connection(
    AdminRelayState& state, const DocumentLease& lease, std::uint64_t id);
// Removes the id's entry and revokes its connection.
void remove_connection(AdminRelayState& state, std::uint64_t id);

// One frame written under the writer lock with a fresh mask, re-checked every second, given up
// after 5 seconds without completion.
boost::asio::awaitable<std::expected<void, AdminError>> write_admin_frame(
    AdminConnection& connection, std::uint8_t opcode, std::span<const std::uint8_t> payload);

}  // namespace tarvo::conn::localdaemon::admin
