#pragma once
// How the programs acting on the daemon folder take turns: ".tarvo-install.lock" held
// exclusively by installers, updaters, recovery and uninstall and shared by ordinary starts,
// ".tarvo-start.lock" held by one ordinary start at a time, the files that mark unfinished
// work, and the startup lease that proves, when the daemon's command line is built, that the
// image about to run is the checked one.
//
// Locks are the held layer's flocks on close-on-exec descriptors: a process started under a
// lease keeps none, and a holder that dies releases its lock with its descriptors. A busy lock
// fails at once (`os::is_lock_busy_error`), never waits. Calls run on the calling thread.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

struct DaemonTransaction;

inline constexpr std::string_view kStartLockName = ".tarvo-start.lock";
inline constexpr std::string_view kRegistrationJournalName = ".tarvo-registration.journal";
inline constexpr std::string_view kRegistrationJournalNewName = ".tarvo-registration.journal.new";
inline constexpr std::string_view kStartPendingName = ".tarvo-start.pending";
inline constexpr std::string_view kStartPendingNewName = ".tarvo-start.pending.new";

// The files that mark unfinished work, in their order.
inline constexpr std::array<std::string_view, 6> kUnfinishedWorkNames = {
    ".tarvo-install.journal", ".tarvo-install.journal.new",
    kRegistrationJournalName, kRegistrationJournalNewName,
    kStartPendingName,        kStartPendingNewName};

inline constexpr std::string_view kIncompleteOrUncertain =
    "daemon startup or installation is incomplete or uncertain";

// Ok only when `name` provably does not exist in the held folder (links not followed); else
// "daemon startup or installation is incomplete or uncertain", the cause dropped.
std::expected<void, os::IoError> require_absent_at(const os::HeldFile& folder,
                                                   std::string_view name);

// True when any unfinished-work file exists in the folder or its absence cannot be proved
// (also when the folder cannot be held for another reason than not existing).
bool has_unfinished_work(const std::filesystem::path& daemon_folder);
bool has_unfinished_work_at(const os::HeldFile& folder);

// The install lock held exclusively: created when missing, no sharing.
std::expected<os::HeldFile, os::IoError> take_install_lock(const os::HeldFile& folder);

// None when the daemon folder does not exist, else its chain and the held install lock.
struct InstallLock {
    os::HeldChain chain;
    os::HeldFile lock;
};
std::expected<std::optional<InstallLock>, os::IoError> acquire_install_lock(
    const std::filesystem::path& daemon_folder);

// The daemon folder's chain (not created) and install lock held while
// recover_interrupted_transactions runs; a daemon folder that does not exist is nothing to do.
std::expected<void, os::IoError> recover_under_install_lock(const FixedDaemonPaths& paths);

struct OrdinaryStartLease {
    std::filesystem::path folder;
    os::HeldChain chain;
    os::HeldFile install_lock;          // shared
    os::HeldFile start_lock;            // exclusive
    std::vector<os::HeldFile> members;  // the image always, the others present
};

std::expected<OrdinaryStartLease, os::IoError> acquire_ordinary_start_lease(
    const std::filesystem::path& daemon_folder);
std::expected<void, os::IoError> revalidate_ordinary_start_lease(const OrdinaryStartLease& lease);

// An ordinary lease, or a transaction made ready by prepare_published_start.
using StartupLease = std::variant<std::reference_wrapper<const OrdinaryStartLease>,
                                  std::reference_wrapper<const DaemonTransaction>>;
std::expected<void, os::IoError> verify_startup_lease(const StartupLease& lease,
                                                      const std::filesystem::path& image);

}  // namespace tarvo::conn::localdaemon
