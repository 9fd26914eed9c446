#pragma once
// The install targets of this computer (the native daemon and one per WSL distribution) and the
// installer settings resolved for it. Any thread; `list_local_daemon_targets` waits for wsl.exe.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/installer_settings.hpp"

namespace tarvo::conn::localdaemon {

enum class LocalDaemonTargetKind { Native, Wsl };

struct LocalDaemonTarget {
    std::string id;
    std::string label;
    LocalDaemonTargetKind kind = LocalDaemonTargetKind::Native;
    bool available = true;
    std::optional<std::string> reason;  // written as null when there is none
};

// "native" ("This device") first, then "WSL: {name}" per distribution in wsl.exe's order.
std::vector<LocalDaemonTarget> local_daemon_targets_of(const std::vector<std::string>& distributions);
boost::asio::awaitable<std::vector<LocalDaemonTarget>> list_local_daemon_targets();
// The first target of a fresh list with exactly this id, else "no such install target: {id}".
boost::asio::awaitable<std::expected<LocalDaemonTarget, std::string>> find_local_daemon_target(std::string id);

// What the settings are resolved from: the executable's folder, the client's version, the
// release source.
struct InstallerContext {
    std::filesystem::path resource_dir;  // beside the executable
    std::string version;                 // the client's own release
    ReleaseSource source;
};

// The script beside the executable, the data folder, the trusted release and the native paths
// (the daemon folder under the local data folder, its log, the autostart folder).
std::expected<InstallerSettings, std::string> resolve_installer_settings(const InstallerContext& context);

// The native paths of the settings, or Unavailable "the installer was not told where the
// daemon goes" ("the Windows daemon" on Windows).
std::expected<WindowsInstallPaths, DaemonDownloadError> require_windows_install_dir(const InstallerSettings& settings);

}  // namespace tarvo::conn::localdaemon
