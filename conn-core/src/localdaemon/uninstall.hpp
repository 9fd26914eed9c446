#pragma once
// Removing the daemon of one install target. Native: stop the installed daemon (the stop
// command, bounded at 30 seconds), finish or undo interrupted work under the install lock, and
// delete the autostart entry; the daemon's files stay. WSL: the installer script's "uninstall".
// A coroutine on the caller's runtime; the stop runs on a thread of its own.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>

#include "localdaemon/install_targets.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::chrono::seconds kStopLimit{30};

// Nothing, or the rejection text.
boost::asio::awaitable<std::expected<void, std::string>> uninstall_local_daemon(
    InstallerContext context, std::string target_id);

}  // namespace tarvo::conn::localdaemon
