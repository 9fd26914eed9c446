/*
 * Keeps a record of an attempted daemon start and later decides whether a surviving record may be
 * repaired. The text is written and synced under a scratch name and then renamed, so the pending
 * name never shows a half-written marker. A recovery first asks for the status, which yields the
 * held marker, none or a refusal, and that answer is what the scratch cleanup expects as its
 * marker argument. The calls that take a held folder chain treat its last element as the daemon
 * folder.
 */
#include "localdaemon/transaction/start_marker.hpp"

#include <variant>

#include "localdaemon/install_paths.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace tarvo::conn::localdaemon {
namespace {

std::unexpected<os::IoError> unresolved(std::string_view reason) {
    return std::unexpected(install_refusal(unresolved_start_text(reason)));
}

// Why a running installed daemon cannot be proven to serve, or none when it serves.
std::optional<std::string> serving_refusal(const std::filesystem::path& image,
                                           std::uint16_t port) {
    DaemonListenerIdentity owner = inspect_daemon_listener_owner(image, port);
    if (auto* text = std::get_if<std::string>(&owner)) return *text;
    if (std::holds_alternative<NoListener>(owner)) return std::string(kRunsButDoesNotServe);
    const auto& daemon = std::get<IdentifiedDaemon>(owner);
    // Owning the listener is not enough: an elevated daemon, or one whose token is refused as not
    // ordinary, counts as not serving.
    if (daemon.elevated || ordinary_token_refusal_text(daemon.process))
        return std::string(kRunsButDoesNotServe);
    return std::nullopt;
}

}  // namespace

std::string unresolved_start_text(std::string_view reason) {
    std::string text(kUnresolvedStartFormat);
    // The format must contain "{}": without it find gives npos and replace throws
    // std::out_of_range.
    return text.replace(text.find("{}"), 2, reason);
}

std::expected<std::optional<os::HeldFile>, os::IoError> start_recovery_status(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain,
    std::uint16_t port) {
    if (chain.empty()) return std::unexpected(install_refusal(std::string(kIncompleteOrUncertain)));
    const os::HeldFile& folder = chain.back();
    auto exists = os::lookup_at(folder, kStartPendingName);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::optional<os::HeldFile>();

    const std::filesystem::path image = daemon_folder / kDaemonExecutable;
    auto running = daemon_named_process_running(image);
    if (!running) return unresolved(running.error());
    // With no daemon running, neither the listener nor the journals are looked at, so an
    // unfinished install does not block the repair here.
    if (*running) {
        if (auto refusal = serving_refusal(image, port)) return unresolved(*refusal);
        for (std::string_view name :
             {kInstallJournalName, kRegistrationJournalName, kRegistrationJournalNewName}) {
            // A failed check is reported the same way as a journal that is present; both leave the
            // start unresolved.
            if (!require_absent_at(folder, name)) return unresolved(kRunningFromUnfinished);
        }
    }
    // The process checks above take time, so the chain is checked again before the marker is
    // opened through it.
    if (auto checked = os::check_held_chain(chain); !checked)
        return std::unexpected(checked.error());
    auto marker = os::open_held_at(folder, kStartPendingName, reading_with_delete());
    // A marker that vanished since the lookup ends here as an error, not as "none".
    if (!marker) return std::unexpected(marker.error());
    return std::optional<os::HeldFile>(std::move(*marker));
}

std::expected<os::HeldFile, os::IoError> write_start_marker(
    const std::filesystem::path& daemon_folder) {
    auto chain = os::hold_directory_chain(daemon_folder, false);
    if (!chain) return std::unexpected(chain.error());
    const os::HeldFile& folder = chain->back();
    if (auto absent = require_absent_at(folder, kStartPendingName); !absent)
        return std::unexpected(absent.error());
    auto created = os::open_held_at(folder, kStartPendingNewName, creating_new());
    if (!created) return std::unexpected(created.error());
    os::HeldFile marker = std::move(*created);
    auto step = os::write_held_synced(marker, bytes_of(kStartMarkerText));
    // The rename works on the open handle, so the file returned below is the one just written.
    if (step) step = os::rename_held_in_folder(marker, daemon_folder / kStartPendingName, *chain);
    if (step) return marker;
    // Reached when the write or the rename failed. Deleting through the handle hits this very
    // file, whichever name it has by then; if that fails too, both errors are joined in one text.
    if (auto removed = os::mark_held_for_delete(marker); !removed) {
        return std::unexpected(install_refusal(step.error().text() +
                                               "; exact temporary marker cleanup uncertain (" +
                                               removed.error().text() + ")"));
    }
    return std::unexpected(step.error());
}

std::expected<void, os::IoError> remove_marker_scratch(const std::filesystem::path&,
                                                       std::span<const os::HeldFile> chain,
                                                       const os::HeldFile* marker) {
    if (chain.empty()) return std::unexpected(install_refusal(std::string(kIncompleteOrUncertain)));
    const os::HeldFile& folder = chain.back();
    if (marker) {
        if (auto checked = os::check_held_identity(*marker); !checked) return checked;
    } else if (auto absent = require_absent_at(folder, kStartPendingName); !absent) {
        return absent;
    }
    if (auto checked = os::check_held_chain(chain); !checked) return checked;
    auto scratch = os::open_held_at(folder, kStartPendingNewName, reading_with_delete());
    if (!scratch) {
        // No leftover is the normal case and counts as success, so the cleanup can be repeated.
        if (scratch.error().kind() == os::IoErrorKind::not_found) return {};
        return std::unexpected(scratch.error());
    }
    return os::delete_held_file(std::move(*scratch));
}

}  // namespace tarvo::conn::localdaemon
