#pragma once
// The upgrade of an administrator channel to a WebSocket on the control path: the fixed
// request, and the strict reading of the daemon's answer head. Any thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "localdaemon/admin/authorizer.hpp"
#include "localdaemon/admin/error.hpp"
#include "localdaemon/admin/wire.hpp"
#include "os/process_identity.hpp"

namespace tarvo::conn::localdaemon::admin {

// The key is the same for every connection: the server is proved before the upgrade, so the
// key guards against nothing.
inline constexpr std::string_view kAdminUpgradeKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view kAdminUpgradeRequest =
    "GET /ws/control HTTP/1.1\r\n"
    "Host: tarvo-native\r\n"
    "Connection: Upgrade\r\n"
    "Upgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "\r\n";
inline constexpr std::size_t kMaxUpgradeHead = 16384;

// base64 of the SHA-1 of `key` and the protocol's fixed GUID.
std::string websocket_accept(std::string_view key);

// Judges a complete answer head (ending in the empty line): `identity_lost` for any first line
// but the 101 status, `invalid_frame` for a malformed or unacceptable header set.
std::expected<void, AdminError> check_upgrade_answer(std::string_view head);

// Writes the request and reads the answer head one byte at a time, so that what follows it
// stays in the socket for the frame reader.
boost::asio::awaitable<std::expected<void, AdminError>> upgrade_admin_channel(AdminSocket& socket);

// ---- opening the channel ------------------------------------------------------------------

inline constexpr std::size_t kAdminPipeInstances = 128;
inline constexpr std::chrono::milliseconds kAdminOpenDeadline{5000};
inline constexpr std::chrono::milliseconds kFirstRetryPause{10};
inline constexpr std::chrono::milliseconds kLongestRetryPause{100};

// "tarvo-admin-{pid}-{creation time}-{index}"
std::string admin_pipe_name(std::uint32_t process_id, std::uint64_t creation_time,
                            std::size_t index);

// The client and the daemon run as the same user in the same session.
bool same_user_and_session(const os::ProcessIdentity& client, const os::ProcessIdentity& daemon);

// A channel opened, proved and upgraded, with the daemon's identity and the held process.
struct AdminPipe {
    AdminSocket socket;
    os::ProcessIdentity expected;
    os::ProcessHandle process;
};

// The clock and the pause between rounds; tests give their own to record the pauses.
struct ConnectClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>
        sleep;  // none: a real timer
};

// Opens the channel; tests give their own (a stand-in daemon on a socket pair).
using AdminConnector = std::function<boost::asio::awaitable<std::expected<AdminPipe, AdminError>>(
    boost::asio::any_io_executor, std::shared_ptr<const AdminAuthorizer>)>;

// Proves the vouched daemon, finds its listening instance, proves the server of that instance
// and upgrades it. Busy or absent instances are tried again in rounds until 5 seconds pass.
boost::asio::awaitable<std::expected<AdminPipe, AdminError>> connect_admin_pipe(
    boost::asio::any_io_executor executor, std::shared_ptr<const AdminAuthorizer> authorizer,
    ConnectClock clock);

}  // namespace tarvo::conn::localdaemon::admin
