#pragma once
// The upgrade of an administrator channel to a WebSocket on the control path: the fixed
// request, and the strict reading of the daemon's answer head. Any thread.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "localdaemon/admin/error.hpp"
#include "localdaemon/admin/wire.hpp"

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

}  // namespace tarvo::conn::localdaemon::admin
