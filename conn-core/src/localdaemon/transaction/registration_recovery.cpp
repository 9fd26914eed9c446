/*
 * Brings the launcher in the startup folder back into step with the daemon generation after an
 * interrupted registration. verify_registration_record reads the registration journal, then holds
 * the live, staged and backed-up launchers and matches them with it. recover_registration takes
 * the direction from the install recovery state or, without an install journal, from the live
 * daemon files. It settles the daemon files first through apply_install_recovery, compares the
 * result with the chosen generation and only then swaps the launcher. Staged launchers of other
 * stages are collected early but deleted at the end.
 */
#include "localdaemon/transaction/registration_recovery.hpp"

#include <algorithm>

#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kAliased = "incomplete or aliased registration generation binding";
constexpr std::string_view kInvalidRecord = "invalid registration record/root identity";
constexpr std::string_view kUnexpectedOutgoing = "unexpected outgoing registration object";
constexpr std::string_view kUnrecordedLive = "unrecorded live registration";
constexpr std::string_view kIncomingDuplicated = "incoming registration duplicated";
constexpr std::string_view kOutgoingDuplicated = "outgoing registration duplicated";
constexpr std::string_view kInventoryBound = "registration inventory exceeds bound";
constexpr std::string_view kUnknownObject = "unrecorded or unknown registration object preserved";
constexpr std::string_view kBindingsDisagree = "registration/daemon recovery bindings disagree";
constexpr std::string_view kNeitherComplete =
    "neither recorded daemon generation is complete; recovery preserved";
constexpr std::string_view kObjectMissing =
    "required recorded registration object missing; uninstall the daemon in Tarvo and install "
    "it again";
constexpr std::string_view kOutcomeUncertain =
    "daemon generation outcome uncertain; launcher preserved";
constexpr std::string_view kRegisterPrefix = ".tarvo-register-";
// This name and the next carry no stage, so no registration record can account for them;
// recover_registration stops if either exists.
constexpr std::string_view kLauncherNew = ".tarvo-launcher.new";
constexpr std::string_view kLauncherPrevious = ".tarvo-launcher.previous";

using Expected = std::expected<void, os::IoError>;

std::unexpected<os::IoError> refuse(std::string_view text) {
    return std::unexpected(install_refusal(std::string(text)));
}

std::expected<std::optional<os::HeldFile>, os::IoError> open_in(const os::HeldFile& folder,
                                                                std::string_view name) {
    return open_held_in_if_exists(folder, name);
}

// The raw three or the signed five, in table order.
bool whole_generation(std::span<const JournalMember> members) {
    // Compares vectors, so unlike complete_generation for the install journal it demands the order
    // as well as the names.
    const GenerationMemberNames n = generation_member_names();
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.name);
    return names == std::vector<std::string>{n.image, n.image_signature, n.commit} ||
           names == n.in_order();
}

// The old generation may be empty or partial, while the new one must be whole.
// validate_generation_binding looks for repeated identities within one list, so the nested loop
// covers those shared between the two.
Expected check_binding(const RegistrationRecord& r) {
    if (auto valid = validate_generation_binding(r.old_generation); !valid) return valid;
    if (auto valid = validate_generation_binding(r.new_generation); !valid) return valid;
    if (!whole_generation(r.new_generation)) return refuse(kAliased);
    for (const auto& old : r.old_generation) {
        for (const auto& incoming : r.new_generation)
            if (old.identity == incoming.identity) return refuse(kAliased);
    }
    return {};
}

// Who holds which launcher for the swap of the chosen direction.
RegistrationContext swap_context(VerifiedRegistration& v, std::optional<os::HeldFile> journal) {
    // The handles move out of `v`, so its launchers must not be used afterwards.
    // verify_registration_record has already refused a live launcher with a copy of itself beside
    // it, so no held copy is lost in the cases below.
    RegistrationContext c;
    c.startup_chain = std::move(v.startup_chain);
    c.daemon_chain = std::move(v.daemon_chain);
    c.journal = std::move(journal);
    c.record = v.record;
    c.paths = v.paths;
    // The new launcher is already in place, and the old one, if at hand, is in its backup.
    if (v.live_is_incoming) {
        c.new_launcher = std::move(v.live);
        c.new_published = true;
        c.old_launcher = std::move(v.outgoing_copy);
        c.old_moved = c.old_launcher.has_value();
    } else {
        c.new_launcher = std::move(v.incoming_copy);
        // A live launcher that is not the incoming one is the outgoing one, still under its own
        // name, so old_moved is not set. With no live launcher the backup takes its place, and
        // old_moved tells whether there is one.
        if (v.live) {
            c.old_launcher = std::move(v.live);
        } else {
            c.old_launcher = std::move(v.outgoing_copy);
            c.old_moved = c.old_launcher.has_value();
        }
    }
    return c;
}

}  // namespace

bool is_registration_stage_name(std::string_view name) {
    return is_stage_name(name, kRegisterPrefix);
}

std::expected<VerifiedRegistration, os::IoError> verify_registration_record(
    const FixedDaemonPaths& paths, std::span<const os::HeldFile> daemon_chain,
    const os::HeldFile& journal) {
    VerifiedRegistration v;
    v.paths = paths;
    auto startup = os::hold_directory_chain(paths.startup_dir, false);
    if (!startup) return std::unexpected(startup.error());
    v.startup_chain = std::move(*startup);
    if (auto checked = os::check_held_identity(journal); !checked)
        return std::unexpected(checked.error());
    auto bytes = os::read_held_limited(journal, kJournalReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_registration_record(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(os::IoError(os::IoErrorKind::invalid_data, parsed.error()));
    v.record = std::move(*parsed);
    const RegistrationRecord& r = v.record;
    if (auto valid = check_binding(r); !valid) return std::unexpected(valid.error());
    // `root` and `startup` tie the record to these two folders by identity, so a record carried
    // into another folder is refused. Both launchers sharing an identity is refused because
    // identity alone decides below which one is live. The empty test must come before back(),
    // which needs an element.
    if (r.schema != 1 || !is_registration_stage_name(r.stage) || daemon_chain.empty() ||
        r.root != daemon_chain.back().identity() ||
        r.startup != v.startup_chain.back().identity() || r.incoming.size > kLauncherReadLimit ||
        (r.outgoing &&
         (r.outgoing->size > kLauncherReadLimit || r.outgoing->identity == r.incoming.identity))) {
        return refuse(kInvalidRecord);
    }

    const os::HeldFile& folder = v.startup_chain.back();
    // All three names are held before one of them is judged; a missing file leaves its optional
    // empty. The stage ".tarvo-register-7-8" gives copies ending in "7-8.new" and "7-8.old".
    for (auto [held, name] : {std::pair{&v.live, std::string(kLauncherName)},
                              std::pair{&v.incoming_copy, r.stage + ".new"},
                              std::pair{&v.outgoing_copy, r.stage + ".old"}}) {
        auto opened = open_in(folder, name);
        if (!opened) return std::unexpected(opened.error());
        *held = std::move(*opened);
    }
    if (v.incoming_copy) {
        if (auto same = check_registration_object(r.incoming, *v.incoming_copy); !same)
            return std::unexpected(same.error());
    }
    if (v.outgoing_copy) {
        // Without a recorded outgoing launcher there is nothing to compare a backup with, so
        // recovery stops and leaves it where it is.
        if (!r.outgoing) return refuse(kUnexpectedOutgoing);
        if (auto same = check_registration_object(*r.outgoing, *v.outgoing_copy); !same)
            return std::unexpected(same.error());
    }
    if (v.live) {
        // Identity picks the record, and the file is then checked against that record. A live
        // launcher that is not the incoming one must be the outgoing one. Either way, a copy
        // beside it that passed against the same record is refused as a duplicate.
        if (v.live->identity() == r.incoming.identity) {
            if (auto same = check_registration_object(r.incoming, *v.live); !same)
                return std::unexpected(same.error());
            if (v.incoming_copy) return refuse(kIncomingDuplicated);
            v.live_is_incoming = true;
        } else {
            if (!r.outgoing) return refuse(kUnrecordedLive);
            if (auto same = check_registration_object(*r.outgoing, *v.live); !same)
                return std::unexpected(same.error());
            if (v.outgoing_copy) return refuse(kOutgoingDuplicated);
        }
    }
    v.outgoing_copy_present = v.outgoing_copy.has_value();
    // A hold of its own, apart from the caller's chain: swap_context moves it into the
    // RegistrationContext.
    auto daemon = os::hold_directory_chain(paths.daemon_dir, false);
    if (!daemon) return std::unexpected(daemon.error());
    v.daemon_chain = std::move(*daemon);
    return v;
}

std::expected<std::vector<os::HeldFile>, os::IoError> registration_inventory(
    const os::HeldFile& startup_folder, std::optional<std::string_view> keep) {
    // Collects and holds without deleting, so a refusal further down this list or in the caller
    // costs no file.
    auto listed = os::list_held_folder(startup_folder, kFolderInventoryLimit);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return refuse(kInventoryBound);
    std::vector<os::HeldFile> stale;
    for (const std::string& name : **listed) {
        if (!is_valid_utf8(name)) continue;
        const std::string_view text = name;
        // The last four characters are ".new". If the kept stage is ".tarvo-register-7-8", its own
        // ".new" is skipped, since the verified record accounts for it, while
        // ".tarvo-register-7-9.new" is collected as stale.
        if (text.ends_with(".new") && is_registration_stage_name(text.substr(0, text.size() - 4))) {
            if (keep && text.substr(0, text.size() - 4) == *keep) continue;
            auto held = open_in(startup_folder, name);
            if (!held) return std::unexpected(held.error());
            if (*held) stale.push_back(std::move(**held));
        } else if (text.starts_with(kRegisterPrefix)) {
            // Other names with the prefix are not guessed at: the kept stage's ".old" passes, but
            // another stage's ".old" refuses the whole inventory, because it may be a backup no
            // record explains. Names without the prefix are ignored.
            if (!keep || text != std::string(*keep) + ".old") return refuse(kUnknownObject);
        }
    }
    for (const os::HeldFile& held : stale) {
        if (auto checked = os::check_held_identity(held); !checked)
            return std::unexpected(checked.error());
    }
    return stale;
}

Expected recover_registration(const FixedDaemonPaths& paths,
                              std::span<const os::HeldFile> daemon_chain,
                              InstallRecoveryState& state, const os::HeldFile* marker) {
    if (daemon_chain.empty()) return refuse(kIncompleteOrUncertain);
    const os::HeldFile& daemon_folder = daemon_chain.back();
    // The marker must be as the caller found it: still the same file if one is held, still absent
    // if not. One that has turned up since stops recovery.
    if (marker) {
        if (auto checked = os::check_held_identity(*marker); !checked) return checked;
    } else if (auto absent = require_absent_at(daemon_folder, kStartPendingName); !absent) {
        return absent;
    }
    auto scratch = open_in(daemon_folder, kRegistrationJournalNewName);
    if (!scratch) return std::unexpected(scratch.error());
    auto journal = open_in(daemon_folder, kRegistrationJournalName);
    if (!journal) return std::unexpected(journal.error());

    auto startup = os::hold_directory_chain(paths.startup_dir, false);
    if (!startup) {
        // A missing startup folder is acceptable only when no registration work is pending; the
        // daemon files are then settled alone. With a scratch file or a journal present it is an
        // error.
        if (startup.error().kind() == os::IoErrorKind::not_found && !*scratch && !*journal)
            return apply_install_recovery(state, daemon_chain);
        return std::unexpected(startup.error());
    }
    for (std::string_view name : {kLauncherNew, kLauncherPrevious}) {
        if (auto absent = require_absent_at(startup->back(), name); !absent) return absent;
    }
    std::optional<VerifiedRegistration> verified;
    if (*journal) {
        auto v = verify_registration_record(paths, daemon_chain, **journal);
        if (!v) return std::unexpected(v.error());
        verified = std::move(*v);
    }
    if (auto checked = os::check_held_chain(*startup); !checked) return checked;
    std::optional<std::string_view> keep;
    // A view into `verified`, which stays in place while the inventory uses it.
    if (verified) keep = verified->record.stage;
    auto stale = registration_inventory(startup->back(), keep);
    if (!stale) return std::unexpected(stale.error());

    bool forward = false;
    std::optional<RegistrationContext> context;
    if (verified) {
        const RegistrationRecord& r = verified->record;
        if (auto bindings = journal_bindings(state)) {
            // Both journals must name the same generations, member by member and in the same
            // order. The install decision, including one turned back because of the start marker,
            // then also sets the launcher's direction.
            if (!bound_members_equal(r.old_generation, bindings->original) ||
                !bound_members_equal(r.new_generation, bindings->incoming)) {
                return refuse(kBindingsDisagree);
            }
            forward = state.committed;
        } else {
            // With no install journal, an earlier run may have settled the daemon files and
            // stopped before the swap, so the live files give the direction. The old generation is
            // compared only if the new one does not match. An empty old generation matches a
            // folder without members and means going back.
            auto is_new = live_generation_matches(state, r.new_generation);
            if (!is_new) return std::unexpected(is_new.error());
            auto is_old = *is_new ? std::expected<bool, os::IoError>(false)
                                  : live_generation_matches(state, r.old_generation);
            if (!is_old) return std::unexpected(is_old.error());
            if (!*is_new && !*is_old) return refuse(kNeitherComplete);
            forward = *is_new;
        }
        // Tests whether the launcher for the chosen direction can be reached. Going back with no
        // recorded outgoing launcher needs none. If one is recorded but the live launcher is
        // incoming and the backup is gone, recovery stops here, before the daemon files change.
        const bool incoming_at_hand = verified->live_is_incoming || verified->incoming_copy;
        const bool outgoing_at_hand = !r.outgoing ||
                                      (verified->live && !verified->live_is_incoming) ||
                                      verified->outgoing_copy;
        if (forward ? !incoming_at_hand : !outgoing_at_hand) return refuse(kObjectMissing);
        context = swap_context(*verified, std::move(*journal));
    }

    // The last checks ahead of the first change on disk; a refusal up to here leaves both folders
    // as they were found.
    if (auto checked = os::check_held_chain(daemon_chain); !checked) return checked;
    if (context) {
        if (auto checked = check_registration_context(*context); !checked) return checked;
    }
    // Daemon files first, launcher second. If the run stops in between, the install journal is
    // gone but the registration journal remains, and the next run finds its direction from the
    // live files.
    if (auto applied = apply_install_recovery(state, daemon_chain); !applied) return applied;

    if (context) {
        const auto& binding = forward ? context->record.new_generation
                                      : context->record.old_generation;
        // The slots have been cleared, so the generation is read again from the folder. A mismatch
        // stops before the launcher is touched.
        auto whole = live_generation_equals_binding(binding, daemon_folder);
        if (!whole) return std::unexpected(whole.error());
        if (!*whole) return refuse(kOutcomeUncertain);
        auto swapped = forward ? commit_new_launcher(*context) : restore_old_launcher(*context);
        if (!swapped) return swapped;
    }
    // Leftovers go after the swap has succeeded. The scratch file's content is not read, and a
    // failure here leaves files that a later run picks up again.
    if (*scratch) {
        if (auto deleted = os::delete_held_file(std::move(**scratch)); !deleted) return deleted;
    }
    for (os::HeldFile& held : *stale) {
        if (auto deleted = os::delete_held_file(std::move(held)); !deleted) return deleted;
    }
    return {};
}

}  // namespace tarvo::conn::localdaemon
