#pragma once
// The logon launcher's registration, bound to a daemon transaction: the registration journal
// ".tarvo-registration.journal" in the daemon folder records the launcher that was live, the
// new one and both generations first, so that recovery can finish or undo both halves
// together; the new launcher goes live with the new generation and is undone with it. Also the
// uninstall's clean-up of an interrupted registration, and the native install's completion and
// its two restores.
//
// Every name is opened through its held folder; deletions go through the held descriptor, so
// a file swapped meanwhile is never deleted. Runs under the transaction's install lock.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance_io.hpp"
#include "localdaemon/transaction.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::size_t kLauncherReadLimit = 16'384;

struct RegistrationContext {
    os::HeldChain startup_chain;
    os::HeldChain daemon_chain;
    std::optional<os::HeldFile> journal;
    RegistrationRecord record;
    FixedDaemonPaths paths;
    std::optional<os::HeldFile> new_launcher;
    std::optional<os::HeldFile> old_launcher;
    bool new_published = false;
    bool old_moved = false;
};

// The target of /proc/self/exe.
std::expected<std::filesystem::path, os::IoError> application_executable_path();

std::expected<RegistrationContext, os::IoError> register_logon_launcher(
    const FixedDaemonPaths& paths, const std::filesystem::path& application,
    const DaemonTransaction& transaction);

// The held file's identity, digest and size, read under 16 KiB.
std::expected<BoundObject, os::IoError> registration_object(const os::HeldFile& held);
std::expected<void, os::IoError> check_registration_object(const BoundObject& recorded,
                                                           const os::HeldFile& held);
std::expected<void, os::IoError> check_registration_context(const RegistrationContext& context);
std::expected<void, os::IoError> registration_matches_generation(
    const RegistrationContext& context, const DaemonTransaction& transaction);
std::expected<void, os::IoError> commit_new_launcher(RegistrationContext& context);
std::expected<void, os::IoError> restore_old_launcher(RegistrationContext& context);

// The two halves settled together; the transaction is dropped either way.
std::expected<void, ImageError> complete_with_launcher(RegistrationContext& context,
                                                       DaemonTransaction transaction);
std::expected<void, ImageError> restore_with_launcher(RegistrationContext& context,
                                                      DaemonTransaction transaction);

// Deletes `name` in the held folder when it exists; any other failure appends
// "{path} ({error})" to `failures`.
void remove_held_if_present(const os::HeldFile& folder, std::string_view name,
                            std::vector<std::string>& failures);

// "uninstall the daemon in Tarvo and install it again" becomes "wait a moment and install
// again".
std::string uninstall_error_text(const os::IoError& error);

// The uninstall's clean-up of an interrupted registration; none or a failure text.
std::optional<std::string> remove_logon_launcher(std::span<const os::HeldFile> daemon_chain,
                                                 const FixedDaemonPaths& paths);

// The native install's completion after the new daemon started: both halves, then the start
// marker deleted; on failure a step record and the marker kept.
std::optional<NativeInstallError> finish_native_install(DaemonTransaction transaction,
                                                        RegistrationContext& context,
                                                        os::HeldFile start_marker);
NativeInstallError restore_after_failed_install(DaemonTransaction transaction,
                                                NativeInstallError error);
NativeInstallError restore_generation_and_launcher(DaemonTransaction transaction,
                                                   RegistrationContext& context,
                                                   NativeInstallError error);

}  // namespace tarvo::conn::localdaemon
