#pragma once
// The logon launcher and the daemon stop. Here the launcher is the XDG autostart entry
// "tarvo-daemon.desktop" in the autostart folder: a fixed /bin/sh script, run with the paths
// as its arguments (never as script text), that starts the daemon through the application's
// normal-start mode when the application is there, else, unless unfinished work makes it
// unsafe, starts the installed daemon directly. The stop kills each process of the installed
// image through a pidfd. Rendering is pure; the stop acts on processes. Any thread.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/native_windows.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kLauncherName = "tarvo-daemon.desktop";
inline constexpr std::string_view kLogonSkipped =
    "tarvo logon start skipped: an install, update or start was left unfinished; open Tarvo to "
    "repair it, or uninstall the daemon in Tarvo and install it again";

// The autostart folder joined with "tarvo-daemon.desktop".
std::filesystem::path launcher_script_path(const FixedDaemonPaths& paths);

// The text as a Desktop Entry argument: in double quotes, with '"', '`', '$' and '\' after a
// backslash. desktop_entry_value then doubles every backslash and writes '%' as "%%".
std::string desktop_entry_quote(std::string_view text);
std::string desktop_entry_value(std::string_view text);

// The /bin/sh script the entry runs with the application, the daemon folder, the tarvo folder
// and the log as $1 to $4.
std::string logon_script();

// The entry's text (UTF-8, LF line ends) for the application's executable.
std::string render_logon_launcher(const std::filesystem::path& application,
                                  const FixedDaemonPaths& paths);
// The bytes written for it: the text as it is.
std::vector<unsigned char> encode_launcher_text(std::string_view text);

// Whether the text is valid UTF-8 without a control character (below 0x20, or 0x7F).
// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);
bool is_plain_utf8(std::string_view text);

// The daemon image and the log paths must hold no "%" (step "startup", "the profile path
// contains a % sign, which the logon launcher cannot run safely ({path})"), no control byte
// and be valid UTF-8 ("the profile path contains a control character or invalid UTF-8, which
// the logon launcher cannot run safely ({path})").
std::optional<NativeInstallError> check_launcher_profile_path(const FixedDaemonPaths& paths);

// The daemon image of the fixed paths.
std::filesystem::path daemon_exe_path(const FixedDaemonPaths& paths);

// SIGKILL through a pidfd to each "tarvod" process whose executable is exactly `image`, then
// polls every 25 ms for up to 5 s until they are gone. Answers those still running, or the
// failure to list the processes.
std::expected<std::vector<pid_t>, std::string> stop_installed_daemon(
    const std::filesystem::path& image);

// The Windows logon launcher "Tarvo daemon.vbs" for an application and a daemon folder given
// as Windows paths (backslash separated): 42 lines, each ended by CR LF; and its bytes, UTF-16
// little-endian after the byte-order mark FF FE.
std::string render_windows_logon_launcher(std::string_view application, std::string_view daemon_dir,
                                          std::string_view log_file);
std::vector<unsigned char> encode_windows_launcher_text(std::string_view text);

// The stop command of the Windows daemon, for its uninstall there: a PowerShell pipeline with
// the image as a single-quoted literal (apostrophes and U+2018 to U+201B doubled).
std::string stop_daemon_script(const std::filesystem::path& image);

}  // namespace tarvo::conn::localdaemon
