#pragma once
// Installing into a WSL distribution: one command run inside it (wsl.exe -d NAME --exec ...),
// the installer script run there, and the placement of a verified daemon into the distribution
// user's home before the script takes over. Every wsl.exe run is bounded: at the limit its
// process group is killed and reaped. The distribution's files are reached through a view of
// them from this side: here `$TARVO_WSL_VIEW_ROOT`/NAME/HOME.
//
// Coroutines on the caller's runtime; the file writes run inline.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_stage.hpp"
#include "localdaemon/install_targets.hpp"
#include "localdaemon/installer_settings.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::chrono::seconds kWslRunLimit{120};

// "-d", the name, "--exec", then the arguments.
std::vector<std::string> wsl_exec_argv(std::string_view distribution,
                                       const std::vector<std::string>& args);

// Its standard output (UTF-8, invalid bytes replaced, untrimmed), or Write when wsl.exe cannot
// run, or Unavailable "{name} did not answer ({trimmed standard error})" when it fails, or
// "{name} did not answer (no answer within 120 seconds)" at the limit.
boost::asio::awaitable<std::expected<std::string, DaemonDownloadError>> run_in_wsl(
    std::string distribution, std::vector<std::string> args,
    std::chrono::steady_clock::duration limit = kWslRunLimit);

// "\\?\UNC\x" as "\\x", "\\?\x" as "x", anything else as it is.
std::string strip_verbatim_prefix(std::string_view path);

// Begins with "/", holds no NUL and no backslash, and no "/"-separated part is "..".
bool is_plain_absolute_path(std::string_view path);

// The installer script in the distribution with `script_args`; a failed run is Script with the
// step it named.
boost::asio::awaitable<std::expected<void, DaemonDownloadError>> run_installer_script(
    const InstallerSettings& settings, const LocalDaemonTarget& target,
    std::vector<std::string> script_args, std::chrono::steady_clock::duration limit = kWslRunLimit);

// The folder ".local/bin" of `home` in the distribution as this side sees it, or Write "no
// Windows view of WSL distributions here" without $TARVO_WSL_VIEW_ROOT.
std::expected<std::filesystem::path, DaemonDownloadError> wsl_view_folder(
    std::string_view distribution, std::string_view home);

// Writes the verified daemon into the user's home and runs the script's install on it.
boost::asio::awaitable<std::expected<void, DaemonDownloadError>> place_wsl_daemon(
    const InstallerSettings& settings, const LocalDaemonTarget& target,
    std::span<const unsigned char> image, const InstallEmitter& emit,
    std::chrono::steady_clock::duration limit = kWslRunLimit);

}  // namespace tarvo::conn::localdaemon
