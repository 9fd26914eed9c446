#pragma once
// The native half of an installation: makes a verified daemon image the installed one as one
// recoverable transaction (stage, register the autostart entry, publish, start the exact child,
// prove it serves, complete), undoing it after any failure once the started child is proven
// stopped. Also the check that nothing holds the daemon's port.
//
// One coroutine on the caller's runtime; the file work runs inline, the waits are timer pauses.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_paths.hpp"
#include "localdaemon/install_stage.hpp"
#include "localdaemon/transaction.hpp"
#include "os/process_identity.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::chrono::seconds kPortCheckFloor{3};

// Success when a connection to `address` ("127.0.0.1:9700") is refused within the longer of
// `limit` and 3 seconds; anything else is the step error "running-daemon".
boost::asio::awaitable<std::expected<void, NativeInstallError>> check_daemon_port_free(
    std::string address, std::chrono::steady_clock::duration limit);

// How a started child is ended when its start failed (SIGKILL here); tests put one in that
// leaves it running.
using TerminateChild =
    std::function<std::expected<void, os::SystemError>(const os::ProcessHandle&)>;

boost::asio::awaitable<std::expected<void, NativeInstallError>> place_windows_daemon(
    WindowsInstallPaths paths, VerifiedDownload download, StartTimings timings, InstallEmitter emit,
    TerminateChild terminate = {});

}  // namespace tarvo::conn::localdaemon
