/*
 * Takes the daemon folder's locks, looks for files marking unfinished work, and proves that an
 * image about to run is the one a lease holds. The checks and opens go through the last element of
 * a held directory chain, so the chain is taken first and kept with the locks. An ordinary start
 * takes the install lock exclusively to clear a leftover, lets it go, takes it shared, then takes
 * the start lock and the members. Because of that gap, markers are checked again under the shared
 * lock, and the finished lease is revalidated on return and on verification.
 */
#include "localdaemon/transaction/leases.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "localdaemon/provenance_io.hpp"
#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/recovery.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kLeaseUnbound = "startup lease does not bind image";

using Expected = std::expected<void, os::IoError>;

// Used for both lock files: whichever process comes first creates the file, and a second exclusive
// opener fails as busy.
os::HeldOpen exclusive_open_or_create() {
    os::HeldOpen how;
    how.write = true;
    how.creation = os::Creation::open_or_create;
    how.sharing = os::Sharing::none;
    return how;
}

}  // namespace

Expected require_absent_at(const os::HeldFile& folder, std::string_view name) {
    auto exists = os::lookup_at(folder, name);
    // A failed lookup counts as present, so an unreadable folder stops a start instead of passing
    // for a clean one.
    if (!exists || *exists)
        return std::unexpected(install_refusal(std::string(kIncompleteOrUncertain)));
    return {};
}

bool has_unfinished_work_at(const os::HeldFile& folder) {
    for (std::string_view name : kUnfinishedWorkNames) {
        if (!require_absent_at(folder, name)) return true;
    }
    return false;
}

bool has_unfinished_work(const std::filesystem::path& daemon_folder) {
    auto chain = os::hold_directory_chain(daemon_folder, false);
    // A folder that does not exist holds no work; failure to hold it for another reason counts as
    // unfinished.
    if (!chain) return chain.error().kind() != os::IoErrorKind::not_found;
    return has_unfinished_work_at(chain->back());
}

std::expected<os::HeldFile, os::IoError> take_install_lock(const os::HeldFile& folder) {
    return os::open_held_at(folder, kInstallLockName, exclusive_open_or_create());
}

std::expected<std::optional<InstallLock>, os::IoError> acquire_install_lock(
    const std::filesystem::path& daemon_folder) {
    auto chain = os::hold_directory_chain(daemon_folder, false);
    if (!chain) {
        // Success without a lock, which callers must tell apart from an error before they use the
        // value.
        if (chain.error().kind() == os::IoErrorKind::not_found) return std::optional<InstallLock>();
        return std::unexpected(chain.error());
    }
    auto lock = take_install_lock(chain->back());
    if (!lock) return std::unexpected(lock.error());
    return std::optional<InstallLock>(InstallLock{std::move(*chain), std::move(*lock)});
}

Expected recover_under_install_lock(const FixedDaemonPaths& paths) {
    auto lock = acquire_install_lock(paths.daemon_dir);
    if (!lock) return std::unexpected(lock.error());
    // No daemon folder: nothing was ever begun there.
    if (!*lock) return {};
    // The local `lock` keeps the chain and the exclusive hold alive until recovery returns.
    return recover_interrupted_transactions(paths.daemon_dir, (*lock)->chain, paths);
}

std::expected<OrdinaryStartLease, os::IoError> acquire_ordinary_start_lease(
    const std::filesystem::path& daemon_folder) {
    auto chain = os::hold_directory_chain(daemon_folder, false);
    if (!chain) return std::unexpected(chain.error());
    const os::HeldFile& folder = chain->back();
    {
        // Fails as busy while an installer works or another ordinary lease lives, since that lease
        // keeps the same file shared. The hold ends with this block.
        auto exclusive = take_install_lock(folder);
        if (!exclusive) return std::unexpected(exclusive.error());
        // No start marker; a leftover marker being written is deleted.
        if (auto absent = require_absent_at(folder, kStartPendingName); !absent)
            return std::unexpected(absent.error());
        // Comes before the deletion, so nothing is removed once the held chain fails its check.
        if (auto checked = os::check_held_chain(*chain); !checked)
            return std::unexpected(checked.error());
        os::HeldOpen leftover_open;
        leftover_open.delete_access = true;
        auto leftover = os::open_held_at(folder, kStartPendingNewName, leftover_open);
        if (leftover) {
            if (auto deleted = os::delete_held_file(std::move(*leftover)); !deleted)
                return std::unexpected(deleted.error());
        } else if (leftover.error().kind() != os::IoErrorKind::not_found) {
            return std::unexpected(leftover.error());
        }
    }

    // The lock file removed meanwhile is made again, then held shared for the lease's life.
    auto exists = os::lookup_at(folder, kInstallLockName);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
        // `made` closes at the end of this branch; its exclusive hold would otherwise make the
        // shared open below fail as busy.
        auto made = take_install_lock(folder);
        if (!made) return std::unexpected(made.error());
    }
    auto shared = os::open_held_at(folder, kInstallLockName, os::HeldOpen{});
    if (!shared) return std::unexpected(shared.error());
    auto start = os::open_held_at(folder, kStartLockName, exclusive_open_or_create());
    if (!start) return std::unexpected(start.error());

    // An installer may have run between the two holds, so absence proved earlier no longer counts.
    // A journal found here refuses the start; recovery is not tried.
    for (std::string_view name : {kInstallJournalName, kRegistrationJournalName,
                                  kRegistrationJournalNewName, kStartPendingName}) {
        if (auto absent = require_absent_at(folder, name); !absent)
            return std::unexpected(absent.error());
    }

    OrdinaryStartLease lease;
    for (const std::string& name : generation_member_names().in_order()) {
        auto member = os::open_held_at(folder, name, os::HeldOpen{});
        if (!member) {
            // Only the image is required: another missing member is skipped and leaves no entry in
            // the lease.
            if (name != kDaemonExecutable && member.error().kind() == os::IoErrorKind::not_found)
                continue;
            return std::unexpected(member.error());
        }
        lease.members.push_back(std::move(*member));
    }
    // `folder` refers into the chain, so it must not be used once the chain is moved.
    lease.folder = daemon_folder;
    lease.chain = std::move(*chain);
    lease.install_lock = std::move(*shared);
    lease.start_lock = std::move(*start);
    if (auto valid = revalidate_ordinary_start_lease(lease); !valid)
        return std::unexpected(valid.error());
    return lease;
}

// Tests only what the lease already holds, plus the install journal; a member absent at
// acquisition is not looked for again.
Expected revalidate_ordinary_start_lease(const OrdinaryStartLease& lease) {
    if (auto checked = os::check_held_chain(lease.chain); !checked) return checked;
    if (auto checked = os::check_held_identity(lease.install_lock); !checked) return checked;
    if (auto checked = os::check_held_identity(lease.start_lock); !checked) return checked;
    if (auto absent = require_absent_at(lease.chain.back(), kInstallJournalName); !absent)
        return absent;
    for (const auto& member : lease.members) {
        if (auto checked = os::check_held_identity(member); !checked) return checked;
    }
    return {};
}

Expected verify_startup_lease(const StartupLease& lease, const std::filesystem::path& image) {
    if (auto* published = std::get_if<std::reference_wrapper<const DaemonTransaction>>(&lease))
        return check_published_startup_lease(published->get(), image);
    const OrdinaryStartLease& ordinary =
        std::get<std::reference_wrapper<const OrdinaryStartLease>>(lease).get();
    // The path comparison ties `image` to the lease's folder, and the revalidation after it shows
    // the held files are still in place; neither is enough alone.
    if (!same_components(image, ordinary.folder / kDaemonExecutable))
        return std::unexpected(install_refusal(std::string(kLeaseUnbound)));
    return revalidate_ordinary_start_lease(ordinary);
}

}  // namespace tarvo::conn::localdaemon
