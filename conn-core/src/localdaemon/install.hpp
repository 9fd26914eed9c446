#pragma once
// One installation of the daemon for one install target: the target checked, the daemon build
// of the target's platform looked up in the release feed, downloaded with progress, verified,
// and handed to the native placement or the WSL placement; "done" and the version, or "failed"
// and the failure's text. One coroutine on the shared runtime.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "localdaemon/install_stage.hpp"
#include "localdaemon/install_targets.hpp"
#include "localdaemon/native_install.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr const char* kWslPlatform = "linux-x86_64";
inline constexpr auto kPortCheckBase = std::chrono::seconds(1);

struct InstallRequest {
    InstallerContext context;
    std::string target_id;
    InstallEmitter emit;
    // The start's waits; none: the standard ones for the settings' address.
    std::optional<StartTimings> timings;
    TerminateChild terminate;  // none: SIGKILL
};

// The standard waits of a start on `daemon_addr`.
StartTimings standard_start_timings(std::string daemon_addr);

// The installed version, or the failure's display text. Failures to find the target or to
// resolve the settings send no event; every later one sends "failed" with the same text.
boost::asio::awaitable<std::expected<std::string, std::string>> run_daemon_install(
    InstallRequest request);

}  // namespace tarvo::conn::localdaemon
