#pragma once
// Installer failure texts: which step of the installer script failed and why, why a native
// start never answered (security software removing the daemon included), a blocked copy, and
// the small text and file operations the install and uninstall commands share. Pure apart from
// the log read, the metadata read and the file removal; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_paths.hpp"
#include "os/error.hpp"

namespace tarvo::conn::localdaemon {

// How much program output an install error carries.
inline constexpr std::size_t kDetailBytes = 4000;

// The line with which the installer script names the step that failed.
inline constexpr std::string_view kStepMarker = "install failed at:";

// The error that describes a failed run of the installer script, or none when it succeeded
// (exit code 0). A run ended by a signal has no exit code and failed.
std::optional<NativeInstallError> describe_installer_script_failure(std::optional<int> exit_code,
                                                                    std::string_view standard_output,
                                                                    std::string_view standard_error);

// The last kDetailBytes bytes of a UTF-8 text, from the first character boundary at or after
// that point; the whole text when it is shorter.
std::string tail_text(std::string_view text);

// The step error "start" for a native start whose daemon never answered: the daemon's output
// in its log since `log_offset` explains it, or `sentence` when given; a daemon executable that
// is gone, or output naming an antivirus finding, means security software took it.
NativeInstallError daemon_start_failure_error(const WindowsInstallPaths& paths, const StartTimings& timings,
                                              std::uint64_t log_offset, std::optional<std::string> sentence);

// The step error "copy" for a failed copy of the daemon to `path`.
NativeInstallError blocked_daemon_error(const std::filesystem::path& path, const os::SystemError& error,
                                        std::string message);

// Whether a text names an antivirus finding, in any letter case.
bool mentions_blocked_by_antivirus(std::string_view text);

// The last line of `bytes` (UTF-8, invalid sequences replaced) that is not empty once trimmed,
// trimmed.
std::optional<std::string> last_nonempty_line(std::string_view bytes);

// Deletes a file; one that does not exist counts as deleted.
std::expected<void, os::SystemError> remove_file_if_present(const std::filesystem::path& path);

}  // namespace tarvo::conn::localdaemon
