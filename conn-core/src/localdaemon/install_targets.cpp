/*
 * Lists the places a daemon can be installed and resolves the settings an installation needs.
 * Targets are built from the current WSL distributions on each call, and a lookup by id searches
 * such a fresh list. Settings are complete only when the data, local data and autostart folders
 * were all found; the first failure ends the resolution with its text.
 */
#include "localdaemon/install_targets.hpp"

#include "localdaemon/wsl.hpp"
#include "os/folders.hpp"

namespace tarvo::conn::localdaemon {

std::vector<LocalDaemonTarget> local_daemon_targets_of(const std::vector<std::string>& distributions) {
    std::vector<LocalDaemonTarget> targets;
    targets.push_back({"native", "This device", LocalDaemonTargetKind::Native, true, std::nullopt});
    // The bare name is the id and the label adds a prefix: "Ubuntu" gives id "Ubuntu" and label
    // "WSL: Ubuntu".
    for (const auto& name : distributions)
        targets.push_back({name, "WSL: " + name, LocalDaemonTargetKind::Wsl, true, std::nullopt});
    return targets;
}

boost::asio::awaitable<std::vector<LocalDaemonTarget>> list_local_daemon_targets() {
    co_return local_daemon_targets_of(co_await list_wsl_distributions());
}

boost::asio::awaitable<std::expected<LocalDaemonTarget, std::string>> find_local_daemon_target(std::string id) {
    for (auto& target : co_await list_local_daemon_targets())
        if (target.id == id) co_return std::move(target);
    co_return std::unexpected("no such install target: " + id);
}

std::expected<InstallerSettings, std::string> resolve_installer_settings(const InstallerContext& context) {
    const auto script = context.resource_dir / "scripts" / "install-daemon-service.sh";
    // Here the data folder and the local data folder are one, so both refuse with the same text.
    constexpr const char* kNoDataFolder =
        "neither $XDG_DATA_HOME nor $HOME is set, so there is no folder to install the daemon into";
    auto data = os::data_home();
    if (!data) return std::unexpected(std::string(kNoDataFolder));
    auto settings = make_installer_settings(script, *data / "app.mube.tarvo", context.source);
    if (!settings) return std::unexpected(to_string(settings.error()));
    // The caller's version becomes the trusted release that a native installation requires.
    settings->trusted_release = context.version;
    auto local = os::local_data_home();
    if (!local) return std::unexpected(std::string(kNoDataFolder));
    auto startup = os::known_folder_path(os::KnownFolder::startup, "autostart folder");
    if (!startup)
        return std::unexpected(std::string(
            "neither $XDG_CONFIG_HOME nor $HOME is set, so the autostart folder that starts the daemon cannot be found"));
    // With a local data folder of /home/u/.local/share, the executable goes into
    // /home/u/.local/share/tarvo/bin and the log into the tarvo folder above it.
    settings->windows = WindowsInstallPaths{*local / "tarvo" / "bin", *local / "tarvo" / "tarvod.log", *startup};
    return std::move(*settings);
}

std::expected<WindowsInstallPaths, DaemonDownloadError> require_windows_install_dir(const InstallerSettings& settings) {
    // resolve_installer_settings fills these paths before it succeeds, so the error concerns
    // settings built another way.
    if (settings.windows) return *settings.windows;
#ifdef _WIN32
    constexpr const char* kNoPaths = "the installer was not told where the Windows daemon goes";
#else
    constexpr const char* kNoPaths = "the installer was not told where the daemon goes";
#endif
    return std::unexpected(DaemonDownloadError{DaemonDownloadError::Kind::Unavailable, kNoPaths});
}

}  // namespace tarvo::conn::localdaemon
