#pragma once
// The building blocks of starting the installed daemon as an ordinary process of this user:
// the ordinary start context (an ordinary token, the fixed per-user paths equal to the
// installer's, the autostart folder local and where the system looks for it), the daemon's
// command line, and the start of an exact child with its readiness wait. The install's start
// step and the logon start share them.
//
// The checks are short synchronous calls; the start is a coroutine on the caller's runtime
// whose waits are timer pauses.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "localdaemon/execution.hpp"
#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_paths.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kStartupOnNetworkShare =
    "the autostart folder is on a network share; Tarvo needs it on a local drive, so move the "
    "autostart folder to a local drive and install again";
inline constexpr std::string_view kFixedPathsDiffer =
    "ordinary startup requires the fixed KnownFolder daemon/profile paths";
inline constexpr std::string_view kMissingFixedProfile = "missing fixed profile";
inline constexpr std::string_view kIdentityUnknownOrChanged =
    "exact child identity is unknown or changed";
inline constexpr std::string_view kExitedBeforeReadiness =
    "the exact started daemon exited before readiness";
inline constexpr std::string_view kReadinessUncertain = "exact daemon readiness is uncertain";
inline constexpr std::string_view kReadinessChanged = "the exact daemon readiness changed";
inline constexpr std::string_view kListenerReadinessUncertain =
    "exact child listener/token readiness is uncertain";

// Whether a path, as text, lies on a network share: two leading backslashes, unless it is a
// verbatim drive path ("\\?\C:..."). Paths of this system never begin so.
bool is_network_path(std::string_view path);

// Equal component by component: repeated separators and "." parts ignored, both separators
// accepted, letter case significant.
bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b);

FixedDaemonPaths fixed_paths_of(const WindowsInstallPaths& paths);

// The installer's paths must be the fixed ones, with the autostart folder local and the one
// the desktop reads; else the refusal.
std::expected<void, std::string> check_startup_folder(const WindowsInstallPaths& installer,
                                                      const FixedDaemonPaths& fixed);
// The current token ordinary, then the fixed paths, then check_startup_folder.
std::expected<void, std::string> check_ordinary_start_context(const WindowsInstallPaths& installer);
// The same as the install step error "start" with the refusal as message.
std::expected<void, NativeInstallError> require_start_context_step(
    const WindowsInstallPaths& installer);

// The daemon's command: the image with "-addr", "-state" and "-pki", run from "/", its output
// appended to the log through one held descriptor.
struct DaemonCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    os::HeldFile log;
};
std::expected<DaemonCommand, std::string> build_daemon_command(const WindowsInstallPaths& installer,
                                                               const StartupLease& lease);

// Whether the captured child still runs (true) or has exited (false); its identity is read
// again first and must be the recorded one.
std::expected<bool, std::string> check_exact_child_identity(const ExactChild& child);
// Whether a status proves the child ready: Running with its process id. An Unknown status
// cannot decide.
std::expected<bool, std::string> check_exact_child_readiness(const WindowsExecutionStatus& status,
                                                             std::uint32_t child_pid);

struct StartNotBuilt {
    std::string error;
};
struct StartNotCreated {
    std::string error;
};
struct StartStarted {
    ExactChild child;
    std::optional<std::string> readiness_error;  // none: readiness proven
};
using StartOutcome = std::variant<StartNotBuilt, StartNotCreated, StartStarted>;

// The fixed waits of the readiness loop; tests pass shorter ones.
struct ReadinessWaits {
    std::chrono::milliseconds deadline{15'000};
    std::chrono::milliseconds poll{250};
    std::chrono::milliseconds confirm{1'000};
};

// The status the readiness loop reads; by default the execution status of the installer's
// paths on the daemon's port.
using StatusReader = std::function<boost::asio::awaitable<WindowsExecutionStatus>()>;

// Builds the command, creates the process, captures it and waits for it to be ready. The
// started child is never terminated here.
boost::asio::awaitable<StartOutcome> start_owned_daemon(const StartupLease& lease,
                                                        WindowsInstallPaths installer,
                                                        ReadinessWaits waits = {},
                                                        StatusReader status = {});

}  // namespace tarvo::conn::localdaemon
