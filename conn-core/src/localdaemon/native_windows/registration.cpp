/*
 * Puts a logon launcher into the startup folder as one half of a daemon install, then commits or
 * undoes it together with the daemon transaction. Registering writes the new launcher under a
 * stage name, journals both launchers and both generations, moves the old launcher aside and
 * publishes the new one. The returned context carries the held descriptors and two flags, from
 * which commit and restore tell which renames have already happened. Settling takes the
 * transaction first and the launcher second, and the journal is deleted last, so the record
 * outlasts the steps it describes. Uninstall sweeps leftover stage files only when recovery has
 * failed.
 */
#include "localdaemon/native_windows/registration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/transaction/recovery.hpp"
#include "os/error.hpp"
#include "verify.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kUnsafeApplication =
    "the fixed client helper path cannot be launched safely";
constexpr std::string_view kNoStage = "registration stage allocation uncertain";
constexpr std::string_view kMismatch = "registration/daemon generation mismatch";
constexpr std::string_view kObjectDiffers =
    "registration object differs from exact recorded object";
constexpr std::string_view kNewMissing = "matching new launcher missing";
constexpr std::string_view kOldMissing = "recorded old launcher missing";
constexpr std::string_view kInventoryBound = "the Startup folder inventory exceeds its bound";
constexpr std::string_view kLauncherNew = ".tarvo-launcher.new";
constexpr std::string_view kLauncherPrevious = ".tarvo-launcher.previous";
constexpr std::string_view kRegisterPrefix = ".tarvo-register-";
constexpr int kStageCandidates = 128;
constexpr std::size_t kInventoryLimit = 4096;

// Shared by all registrations in this process. It is incremented before use, so process 4120 tries
// ".tarvo-register-4120-1" first, and a number is not handed out again even when its name turns
// out to be taken.
std::atomic<std::uint64_t> registration_counter{0};

using Expected = std::expected<void, os::IoError>;

std::unexpected<os::IoError> refuse(std::string_view text) {
    return std::unexpected(install_refusal(std::string(text)));
}

// The path is written into the launcher text, so line breaks, double quotes and percent signs are
// refused instead of escaped. A space is accepted; a relative path is not.
bool safe_application(const std::filesystem::path& application) {
    const std::string& text = application.native();
    return application.is_absolute() && text.find_first_of("\n\r\"%") == std::string::npos &&
           is_plain_utf8(text);
}

// One stage name serves two files: ".new" for the launcher being written and ".old" for the one
// moved aside. Both must be free, and a lookup that fails counts as taken, so an unreadable folder
// ends in a refusal after 128 tries. The name is only looked up here; the caller creates the file.
std::expected<std::string, os::IoError> allocate_registration_stage(const os::HeldFile& startup) {
    const std::string pid = std::to_string(::getpid());
    for (int i = 0; i < kStageCandidates; ++i) {
        const std::string stage =
            std::string(kRegisterPrefix) + pid + "-" + std::to_string(++registration_counter);
        auto has_new = os::lookup_at(startup, stage + ".new");
        auto has_old = os::lookup_at(startup, stage + ".old");
        if (has_new && !*has_new && has_old && !*has_old) return stage;
    }
    return refuse(kNoStage);
}

// The optional must hold a file on entry. It is emptied only on success, so after a failure the
// context still owns the descriptor and the step can be tried again.
Expected delete_held(std::optional<os::HeldFile>& held) {
    if (auto marked = os::mark_held_for_delete(*held); !marked) return marked;
    held.reset();
    return {};
}

const os::HeldFile& startup_folder(const RegistrationContext& c) { return c.startup_chain.back(); }
const os::HeldFile& daemon_folder(const RegistrationContext& c) { return c.daemon_chain.back(); }

// Writes the new launcher and the journal (step 8); the context keeps what it created.
Expected write_registration_journal(RegistrationContext& c,
                                    const std::filesystem::path& application,
                                    const std::optional<BoundObject>& outgoing,
                                    const DaemonTransaction& transaction) {
    // Expects the caller to have created the new launcher and set the record's stage, because the
    // whole record is serialised here.
    const auto text = encode_launcher_text(render_logon_launcher(application, c.paths));
    if (auto written = os::write_held_synced(*c.new_launcher, text); !written) return written;
    // Identity, digest and size are taken from the file after the synced write, so the journal
    // describes what can be read back from disk.
    auto incoming = registration_object(*c.new_launcher);
    if (!incoming) return std::unexpected(incoming.error());
    c.record.root = daemon_folder(c).identity();
    c.record.startup = startup_folder(c).identity();
    c.record.outgoing = outgoing;
    c.record.incoming = *incoming;
    const BoundGenerations bound = bound_members_of(transaction);
    c.record.old_generation = bound.old_generation;
    c.record.new_generation = bound.new_generation;
    const std::string record = write_registration_record(c.record);
    // The record is written and synced under a temporary name and then renamed, so the final
    // journal name does not appear with half-written content.
    auto journal = os::open_held_at(daemon_folder(c), kRegistrationJournalNewName, creating_new());
    if (!journal) return std::unexpected(journal.error());
    // Stored in the context before the write, so that if writing or renaming fails the caller can
    // still find this file and delete it.
    c.journal = std::move(*journal);
    if (auto written = os::write_held_synced(*c.journal, bytes_of(record)); !written)
        return written;
    return os::rename_held_in_folder(*c.journal, c.paths.daemon_dir / kRegistrationJournalName,
                                     c.daemon_chain);
}

// Checks both folder chains before the files in them. Files the context does not hold are skipped,
// which covers a first install without an old launcher and a context that is already partly
// settled.
Expected check_all(const RegistrationContext& c) {
    if (auto checked = os::check_held_chain(c.startup_chain); !checked) return checked;
    if (auto checked = os::check_held_chain(c.daemon_chain); !checked) return checked;
    if (c.journal) {
        if (auto checked = os::check_held_identity(*c.journal); !checked) return checked;
    }
    // The list holds addresses because an initializer list of the optionals themselves would have
    // to copy them.
    for (const auto* held : {&c.new_launcher, &c.old_launcher}) {
        if (*held) {
            if (auto checked = os::check_held_identity(**held); !checked) return checked;
        }
    }
    return {};
}

// With the stage ".tarvo-register-4120-1" and the suffix ".old", this gives
// ".tarvo-register-4120-1.old" in the startup folder.
std::filesystem::path stage_name(const RegistrationContext& c, std::string_view suffix) {
    return c.paths.startup_dir / (c.record.stage + std::string(suffix));
}

// A journal that is no longer held counts as deleted, so settling can be repeated after an earlier
// call got past this step.
Expected delete_journal(RegistrationContext& c) {
    if (!c.journal) return {};
    return delete_held(c.journal);
}

}  // namespace

// Uses the overload with an error code, so a failed read is returned as a system error and not
// thrown.
std::expected<std::filesystem::path, os::IoError> application_executable_path() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(os::IoError::from_system(os::system_error(error.value())));
    return target;
}

std::expected<BoundObject, os::IoError> registration_object(const os::HeldFile& held) {
    auto bytes = os::read_held_limited(held, kLauncherReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    return BoundObject{held.identity(), sha256_hex(*bytes), bytes->size()};
}

// Identity is compared as well as content, so another file with the same bytes is still refused. A
// failed read gives the same refusal as a difference.
Expected check_registration_object(const BoundObject& recorded, const os::HeldFile& held) {
    if (auto checked = os::check_held_identity(held); !checked) return checked;
    // The recorded size becomes the read limit below, so it is bounded first; a record claiming
    // 20000 bytes is refused without reading anything.
    if (recorded.size > kLauncherReadLimit) return refuse(kObjectDiffers);
    auto bytes = os::read_held_limited(held, recorded.size);
    if (!bytes || held.identity() != recorded.identity || bytes->size() != recorded.size ||
        sha256_hex(*bytes) != recorded.sha256) {
        return refuse(kObjectDiffers);
    }
    return {};
}

std::expected<RegistrationContext, os::IoError> register_logon_launcher(
    const FixedDaemonPaths& paths, const std::filesystem::path& application,
    const DaemonTransaction& transaction) {
    if (!safe_application(application)) return refuse(kUnsafeApplication);
    RegistrationContext c;
    c.paths = paths;
    auto startup = os::hold_directory_chain(paths.startup_dir, true);
    if (!startup) return std::unexpected(startup.error());
    c.startup_chain = std::move(*startup);
    auto daemon = os::hold_directory_chain(paths.daemon_dir, false);
    if (!daemon) return std::unexpected(daemon.error());
    c.daemon_chain = std::move(*daemon);
    // A leftover under any of these names, here or in the daemon folder below, stops the
    // registration before it has written a file.
    for (std::string_view name : {kLauncherNew, kLauncherPrevious}) {
        if (auto absent = require_absent_at(startup_folder(c), name); !absent)
            return std::unexpected(absent.error());
    }
    for (std::string_view name : {kRegistrationJournalName, kRegistrationJournalNewName}) {
        if (auto absent = require_absent_at(daemon_folder(c), name); !absent)
            return std::unexpected(absent.error());
    }

    std::optional<BoundObject> outgoing;
    auto old = os::open_held_at(startup_folder(c), kLauncherName, reading_with_delete());
    if (old) {
        auto object = registration_object(*old);
        if (!object) return std::unexpected(object.error());
        outgoing = *object;
        c.old_launcher = std::move(*old);
    } else if (old.error().kind() != os::IoErrorKind::not_found) {
        return std::unexpected(old.error());
    }

    auto stage = allocate_registration_stage(startup_folder(c));
    if (!stage) return std::unexpected(stage.error());
    // Must be set before the journal is written: the stage is how the record names the files that
    // the renames below create.
    c.record.stage = *stage;
    auto created = os::open_held_at(startup_folder(c), *stage + ".new", creating_new());
    if (!created) return std::unexpected(created.error());
    c.new_launcher = std::move(*created);

    if (auto written = write_registration_journal(c, application, outgoing, transaction);
        !written) {
        // No live name has changed yet, so the preparation is simply removed. The launcher goes
        // first, so if it cannot be deleted the journal stays beside it. The journal is held only
        // if the failure came after it was opened.
        Expected cleanup = delete_held(c.new_launcher);
        if (cleanup && c.journal) cleanup = delete_held(c.journal);
        if (!cleanup) {
            return refuse(written.error().text() +
                          "; exact registration preparation cleanup uncertain (" +
                          cleanup.error().text() + ")");
        }
        return std::unexpected(written.error());
    }

    // From here on a failure returns without cleaning up: the journal is in place and describes
    // both launchers, so recovery can settle whatever state the renames reached.
    if (c.old_launcher) {
        if (auto moved =
                os::rename_held_in_folder(*c.old_launcher, stage_name(c, ".old"), c.startup_chain);
            !moved) {
            return std::unexpected(moved.error());
        }
        // Set only after the rename succeeded, since commit and restore use this flag to decide
        // whether the old launcher still has to be moved.
        c.old_moved = true;
    }
    // The old launcher has already left the live name, so publishing does not replace it and a
    // restore can still bring it back.
    if (auto published = os::rename_held_in_folder(*c.new_launcher, launcher_script_path(paths),
                                                   c.startup_chain);
        !published) {
        return std::unexpected(published.error());
    }
    c.new_published = true;
    return c;
}

Expected check_registration_context(const RegistrationContext& c) { return check_all(c); }

// Guards against settling a launcher with a transaction it was not registered for. Both
// generations must match those taken from the transaction when the journal was written, and
// nothing is changed on a mismatch.
Expected registration_matches_generation(const RegistrationContext& c,
                                         const DaemonTransaction& transaction) {
    const BoundGenerations bound = bound_members_of(transaction);
    if (c.record.old_generation != bound.old_generation ||
        c.record.new_generation != bound.new_generation)
        return refuse(kMismatch);
    return check_registration_context(c);
}

// Can be called again after a failure, because the flags and emptied optionals mark what is done.
// After a normal registration the new launcher is already live, so only the old launcher and the
// journal are deleted; on a first install only the journal is.
Expected commit_new_launcher(RegistrationContext& c) {
    if (auto checked = check_all(c); !checked) return checked;
    // Finishes a context whose renames have not all happened, in the same order as registering:
    // old one aside, then new one live.
    if (!c.new_published) {
        if (c.old_launcher && !c.old_moved) {
            if (auto moved = os::rename_held_in_folder(*c.old_launcher, stage_name(c, ".old"),
                                                       c.startup_chain);
                !moved) {
                return moved;
            }
            c.old_moved = true;
        }
        if (!c.new_launcher) return refuse(kNewMissing);
        if (auto published = os::rename_held_in_folder(
                *c.new_launcher, launcher_script_path(c.paths), c.startup_chain);
            !published) {
            return published;
        }
        c.new_published = true;
    }
    // The old launcher is given up only once the new one is live, so until then there is always
    // one to go back to.
    if (c.old_launcher) {
        if (auto deleted = delete_held(c.old_launcher); !deleted) return deleted;
    }
    if (auto deleted = delete_journal(c); !deleted) return deleted;
    // Settled: the live launcher is no longer the registration's to hold.
    c.new_launcher.reset();
    return {};
}

// Undoes the registration from whatever point the flags show. With no old launcher, the live name
// is simply left empty.
Expected restore_old_launcher(RegistrationContext& c) {
    if (auto checked = check_all(c); !checked) return checked;
    // Deletion goes through the descriptor, so it works whether the file still has its stage name
    // or is already live. It comes first because the old launcher needs the live name back.
    if (c.new_launcher) {
        if (auto deleted = delete_held(c.new_launcher); !deleted) return deleted;
        c.new_published = false;
    }
    // If the old launcher was never moved, it still has its live name and only its descriptor is
    // released below.
    if (c.old_moved) {
        if (!c.old_launcher) return refuse(kOldMissing);
        if (auto back = os::rename_held_in_folder(*c.old_launcher, launcher_script_path(c.paths),
                                                  c.startup_chain);
            !back) {
            return back;
        }
        c.old_moved = false;
    }
    if (auto deleted = delete_journal(c); !deleted) return deleted;
    c.old_launcher.reset();
    return {};
}

// The generation check comes first, so a mismatch touches neither half. If completing the
// transaction fails, the launcher commit is skipped, which leaves the old launcher and the journal
// available for recovery.
std::expected<void, ImageError> complete_with_launcher(RegistrationContext& context,
                                                       DaemonTransaction transaction) {
    auto step = registration_matches_generation(context, transaction);
    if (step) step = complete_transaction(transaction);
    if (step) step = commit_new_launcher(context);
    if (!step) return std::unexpected(uncertain_from_io(step.error()));
    return {};
}

// Same order as completion: check, daemon files, launcher. The old launcher goes back only after
// the old generation has been restored.
std::expected<void, ImageError> restore_with_launcher(RegistrationContext& context,
                                                      DaemonTransaction transaction) {
    auto step = registration_matches_generation(context, transaction);
    if (step) step = restore_transaction(transaction);
    if (step) step = restore_old_launcher(context);
    if (!step) return std::unexpected(uncertain_from_io(step.error()));
    return {};
}

// Failures are collected, not returned, so one file that cannot be removed does not stop the
// caller's sweep of the others.
void remove_held_if_present(const os::HeldFile& folder, std::string_view name,
                            std::vector<std::string>& failures) {
    auto held = os::open_held_at(folder, name, reading_with_delete());
    if (!held) {
        if (held.error().kind() != os::IoErrorKind::not_found)
            failures.push_back((folder.path() / name).string() + " (" + held.error().text() + ")");
        return;
    }
    if (auto deleted = os::delete_held_file(std::move(*held)); !deleted)
        failures.push_back((folder.path() / name).string() + " (" + deleted.error().text() + ")");
}

// Advice to uninstall is no help to someone who is already uninstalling, so it is swapped wherever
// it occurs. The search resumes after the inserted text: a match at 10 is replaced by 31
// characters and the next search starts at 41.
std::string uninstall_error_text(const os::IoError& error) {
    constexpr std::string_view from = "uninstall the daemon in Tarvo and install it again";
    constexpr std::string_view to = "wait a moment and install again";
    std::string text = error.text();
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Tries ordinary recovery first and returns no text if there was nothing unfinished or recovery
// succeeded. Only after a failure does it delete the registration's leftovers by name, and then it
// runs recovery once more without them.
std::optional<std::string> remove_logon_launcher(std::span<const os::HeldFile> daemon_chain,
                                                 const FixedDaemonPaths& paths) {
    if (daemon_chain.empty() || !has_unfinished_work_at(daemon_chain.back())) return std::nullopt;
    auto first = recover_interrupted_transactions(paths.daemon_dir, daemon_chain, paths);
    if (first) return std::nullopt;

    std::vector<std::string> failures;
    auto startup = os::hold_directory_chain(paths.startup_dir, false);
    if (!startup) {
        // A startup folder that does not exist holds no launcher files, so it is not a failure.
        if (startup.error().kind() != os::IoErrorKind::not_found)
            failures.push_back(paths.startup_dir.string() + " (" + startup.error().text() + ")");
    } else {
        const os::HeldFile& folder = startup->back();
        std::vector<std::string> stage_names;
        // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
        // the held folder stays open for the deletions below.
        const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!listing) {
            if (copy >= 0) ::close(copy);
            failures.push_back(paths.startup_dir.string() + " (" +
                               os::IoError::from_system(os::last_system_error()).text() + ")");
        } else {
            std::size_t seen = 0;
            while (true) {
                // readdir returns null both at the end and on an error. Only errno tells them
                // apart, so it has to be cleared before each call.
                errno = 0;
                dirent* entry = ::readdir(listing);
                if (!entry) {
                    if (errno != 0) {
                        failures.push_back(
                            paths.startup_dir.string() + " (" +
                            os::IoError::from_system(os::last_system_error()).text() + ")");
                    }
                    break;
                }
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                // The two dot entries are not counted. 4096 names are accepted; the next one
                // records a failure, which also keeps the journal from being deleted.
                if (++seen > kInventoryLimit) {
                    failures.push_back(std::string(kInventoryBound));
                    break;
                }
                // Matches the prefix without comparing the process number, so stages left by
                // earlier processes are found too. Names are only gathered here and deleted after
                // the listing is closed, so the folder does not change while it is read.
                if (name.starts_with(kRegisterPrefix)) stage_names.push_back(name);
            }
            ::closedir(listing);
        }
        for (const std::string& name : stage_names) remove_held_if_present(folder, name, failures);
        remove_held_if_present(folder, kLauncherNew, failures);
        remove_held_if_present(folder, kLauncherPrevious, failures);
    }
    // The journal files go only when the startup folder was swept without a failure; otherwise the
    // record of what is left there would be lost.
    if (failures.empty()) {
        remove_held_if_present(daemon_chain.back(), kRegistrationJournalNewName, failures);
        remove_held_if_present(daemon_chain.back(), kRegistrationJournalName, failures);
    }
    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) joined += (joined.empty() ? "" : ", ") + failure;
        return "an interrupted install could not be finished (" +
               uninstall_error_text(first.error()) +
               ") and left launcher files that could not be removed: " + joined;
    }
    // With the registration journal gone, this attempt has only the remaining unfinished work to
    // settle.
    auto second = recover_interrupted_transactions(paths.daemon_dir, daemon_chain, paths);
    if (second) return std::nullopt;
    return "the launcher was removed, but an interrupted install or start of the daemon could not "
           "be finished (" +
           uninstall_error_text(second.error()) + "); the daemon files were left as they are";
}

std::optional<NativeInstallError> finish_native_install(DaemonTransaction transaction,
                                                        RegistrationContext& context,
                                                        os::HeldFile start_marker) {
    if (auto completed = complete_with_launcher(context, std::move(transaction)); !completed) {
        // The marker's descriptor closes here; the file stays for the next start or install.
        return step_error(
            "copy",
            "completion is uncertain (" + to_string(completed.error()) + "); start marker retained",
            "");
    }
    // The marker is cleared only after both halves are settled. A failure here is reported as a
    // "start" step even though the new daemon and launcher are already committed.
    if (auto deleted = os::delete_held_file(std::move(start_marker)); !deleted)
        return step_error(
            "start", "could not clear completed start marker (" + deleted.error().text() + ")", "");
    return std::nullopt;
}

// For a failure with no launcher registration to undo. The original error is returned in both
// cases; a failed restore only adds to its message, so the first cause stays visible.
NativeInstallError restore_after_failed_install(DaemonTransaction transaction,
                                                NativeInstallError error) {
    auto restored = restore_and_release_transaction(std::move(transaction));
    if (restored) return error;
    return append_step_message(
        std::move(error),
        "the previous daemon and its provenance could not be coherently restored (" +
            to_string(restored.error()) +
            "); installation remains uncertain, no second start is permitted");
}

// The counterpart for an install that has registered a launcher: both halves are restored
// together, and the original error is again kept and extended.
NativeInstallError restore_generation_and_launcher(DaemonTransaction transaction,
                                                   RegistrationContext& context,
                                                   NativeInstallError error) {
    auto restored = restore_with_launcher(context, std::move(transaction));
    if (restored) return error;
    return append_step_message(std::move(error),
                               "coherent generation/launcher restore is uncertain (" +
                                   to_string(restored.error()) +
                                   "); fixed helper and old launcher retained");
}

}  // namespace tarvo::conn::localdaemon
