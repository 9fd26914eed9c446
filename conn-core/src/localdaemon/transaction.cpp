/*
 * Replaces the installed daemon files as one generation, with a journal and a way back.
 * prepare_transaction takes the install lock, pins the live files by descriptor, identity and
 * digest, and stages the new ones beside them. publish_transaction renames the old files to backup
 * names and the new ones to the live names. prepare_published_start then verifies the image for
 * launch, after which complete_transaction deletes the backups or restore_transaction puts them
 * back. The `moved`, `settled` and `pruning_began` flags in DaemonTransaction record how far this
 * got and decide which calls are still accepted.
 */
#include "localdaemon/transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "localdaemon/provenance.hpp"
#include "localdaemon/transaction/recovery.hpp"
#include "os/error.hpp"
#include "verify.hpp"

namespace tarvo::conn::localdaemon {
namespace {

// These texts are wrapped by install_refusal with the kind `other`, so the text is all that tells
// one refusal from another.
constexpr std::string_view kDowngrade = "refusing signed-to-raw daemon downgrade";
constexpr std::string_view kPartialRaw = "partial raw commit generation";
constexpr std::string_view kNoStage =
    "could not exclusively allocate a bounded daemon staging generation";
constexpr std::string_view kStagedMismatch =
    "staged daemon provenance did not match verified input";
constexpr std::string_view kNotUnpublished =
    "generation is not an unpublished prepared transaction";
constexpr std::string_view kJournalMissing = "prepared journal missing";
constexpr std::string_view kOutgoingPinMissing = "outgoing pin missing";
constexpr std::string_view kOutgoingBytesMissing = "outgoing bytes missing";
constexpr std::string_view kOutgoingChanged = "outgoing generation changed before publication";
constexpr std::string_view kOnlyPublishedStart = "only a published generation can start";
constexpr std::string_view kImageMissing = "published image missing";
constexpr std::string_view kImageBytesMissing = "verified image bytes missing";
constexpr std::string_view kImageChanged = "published image changed before startup";
constexpr std::string_view kLeaseUnbound = "published startup lease does not bind a ready image";
constexpr std::string_view kStartupJournalMissing = "startup journal missing";
constexpr std::string_view kStartupPinMissing = "startup pin missing";
constexpr std::string_view kOnlyPublishedComplete = "only a published generation can complete";
constexpr std::string_view kPublishedLeaseMissing = "published file lease missing";
constexpr std::string_view kBackupNotPublished = "outgoing backup was not published";
constexpr std::string_view kBackupPinMissing = "outgoing backup pin missing";
constexpr std::string_view kBackupChanged = "outgoing backup identity changed";
constexpr std::string_view kPruningBegan =
    "backup pruning began; restore is uncertain and journal is retained";
constexpr std::string_view kCompletedNoRestore = "completed daemon transaction cannot be restored";
constexpr std::string_view kPublishedPinMissing = "published pin missing";

constexpr int kStageCandidates = 128;

// Shared by the whole process and atomic, so that transactions prepared on different threads never
// draw the same number. Together with the process id it forms the stage name.
std::atomic<std::uint64_t> stage_counter{0};

std::unexpected<os::IoError> refuse(std::string_view text) {
    return std::unexpected(install_refusal(std::string(text)));
}

using Expected = std::expected<void, os::IoError>;

// Creates `name` new in the held folder, writes `bytes`, flushes them and reads them back.
// Creates `name` new in the transaction's folder and records it as an incoming member at once,
// so that a restore deletes it whatever fails after; then writes `bytes`, flushes them and
// reads them back.
std::expected<void, os::IoError> stage_file(DaemonTransaction& t, std::string_view name,
                                            std::string member_name,
                                            std::span<const unsigned char> bytes, mode_t mode) {
    auto held = os::open_held_at(t.folder_held(), name, creating_new());
    if (!held) return std::unexpected(held.error());
    TransactionMember& member = t.incoming.emplace_back();
    member.name = std::move(member_name);
    member.sha256 = sha256_hex(bytes);
    member.size = bytes.size();
    // The identity comes from the descriptor that created the file. Later steps compare against it
    // to notice that another file has taken the name.
    member.pinned = held->identity();
    member.held = std::move(*held);
    // fchmod sets the exact mode on the open file and, unlike a mode given at creation, is not
    // reduced by the umask.
    if (mode != 0600 && ::fchmod(member.held->fd(), mode) != 0)
        return std::unexpected(os::IoError::from_system(os::last_system_error()));
    if (auto written = os::write_held_synced(*member.held, bytes); !written)
        return std::unexpected(written.error());
    auto back = os::read_held_limited(*member.held, bytes.size());
    if (!back) return std::unexpected(back.error());
    // The comparison covers length as well as content, so a short read-back is a mismatch too.
    if (!std::ranges::equal(*back, bytes))
        return std::unexpected(install_refusal(std::string(kStagedMismatch)));
    return {};
}

// Confirms that the held folder chain and the install lock are still what was opened. Publishing,
// the startup check and completion run it before they rely on names in the folder.
Expected check_chain_and_lock(const DaemonTransaction& t) {
    if (auto checked = os::check_held_chain(t.chain); !checked) return checked;
    return os::check_held_identity(t.install_lock);
}

// Deletes a held file through its descriptor and closes it.
Expected delete_member_file(std::optional<os::HeldFile>& held) {
    // `held` must be engaged. It is emptied only after the mark succeeded, so on failure the
    // caller keeps the descriptor, and on success an empty `held` shows that the file is dealt
    // with.
    if (auto marked = os::mark_held_for_delete(*held); !marked) return marked;
    held.reset();
    return {};
}

// The journal's record of a member; a member without a digest cannot be recorded.
JournalMember journal_member(const TransactionMember& member) {
    return {member.name, member.pinned, member.sha256.value_or(std::string()), member.size};
}

// Finds a name prefix under which none of the new or old copies exists yet. With process id 4711
// the first candidate is ".tarvo-stage-4711-1", tested as ".tarvo-stage-4711-1.new-" and
// ".tarvo-stage-4711-1.old-" followed by each member name. Testing both kinds now means that
// neither staging nor the later backup renames should meet an occupied name.
std::expected<std::string, os::IoError> allocate_stage(const os::HeldFile& folder) {
    const std::string pid = std::to_string(::getpid());
    const auto members = generation_member_names().in_order();
    for (int i = 0; i < kStageCandidates; ++i) {
        const std::string stage = ".tarvo-stage-" + pid + "-" + std::to_string(++stage_counter);
        bool free = true;
        for (const std::string& member : members) {
            for (const char* kind : {"new", "old"}) {
                const std::string name = stage + "." + kind + "-" + member;
                auto exists = os::lookup_at(folder, name);
                // A lookup that fails counts as occupied, so a candidate is used only when each of
                // its names is known to be absent.
                if (!exists || *exists) free = false;
            }
        }
        if (free) return stage;
    }
    return std::unexpected(install_refusal(std::string(kNoStage)));
}

// Steps 1 to 7 of prepare: everything before any file is staged.
struct Pinned {
    os::HeldChain chain;
    os::HeldFile lock;
    std::vector<TransactionMember> outgoing;
    std::string stage;
};

// The order matters: hold the folder, lock it, finish older transactions, refuse a downgrade, pin
// the live files, and only then choose a stage name. Each later step relies on the folder staying
// as the earlier ones left it.
std::expected<Pinned, ImageError> pin_outgoing(const FixedDaemonPaths& paths,
                                               const VerifiedDownload& download) {
    auto mapped = [](const os::IoError& error) {
        return std::unexpected(uncertain_from_io(error));
    };
    Pinned pinned;
    auto chain = os::hold_directory_chain(paths.daemon_dir, true);
    if (!chain) return mapped(chain.error());
    pinned.chain = std::move(*chain);
    const os::HeldFile& folder = pinned.chain.back();

    os::HeldOpen lock_open;
    lock_open.write = true;
    lock_open.creation = os::Creation::open_or_create;
    // The lock file is requested without sharing, which is what keeps two installers from working
    // in the folder together. Its descriptor moves into the transaction and is held as long as
    // that lives.
    lock_open.sharing = os::Sharing::none;
    auto lock = os::open_held_at(folder, kInstallLockName, lock_open);
    if (!lock) return mapped(lock.error());
    pinned.lock = std::move(*lock);

    // Recovery needs the lock, and it must precede the pinning below so that the digests and
    // identities describe the folder as recovery leaves it.
    if (auto recovered = recover_interrupted_transactions(paths.daemon_dir, pinned.chain, paths);
        !recovered) {
        return mapped(recovered.error());
    }

    const GenerationMemberNames names = generation_member_names();
    const bool raw = !download.provenance.has_value();
    // A download without provenance may not replace an installation that has any. One of the two
    // provenance files is enough to refuse, and so is a lookup that fails.
    if (raw) {
        for (const std::string& name : {names.provenance, names.provenance_signature}) {
            auto exists = os::lookup_at(folder, name);
            if (!exists || *exists) return mapped(install_refusal(std::string(kDowngrade)));
        }
    }

    for (const std::string& name : names.in_order()) {
        // Delete access is requested now because publishing renames, and completion deletes,
        // through this same descriptor.
        auto held = os::open_held_at(folder, name, reading_with_delete());
        if (!held) {
            // An absent member is normal: on a first installation `outgoing` simply stays empty.
            if (held.error().kind() == os::IoErrorKind::not_found) continue;
            return mapped(held.error());
        }
        auto bytes = os::read_held_limited(*held, member_read_limit(name));
        if (!bytes) return mapped(bytes.error());
        TransactionMember member;
        member.name = name;
        member.sha256 = sha256_hex(*bytes);
        member.size = bytes->size();
        member.pinned = held->identity();
        member.held = std::move(*held);
        pinned.outgoing.push_back(std::move(member));
    }

    auto find = [&](const std::string& name) -> const TransactionMember* {
        for (const auto& member : pinned.outgoing)
            if (member.name == name && member.held) return &member;
        return nullptr;
    };
    // When raw replaces raw, an existing commit file must come with its image and signature, and
    // its claims must match them. Without a commit file this check is skipped.
    if (raw && find(names.commit)) {
        std::vector<std::vector<unsigned char>> read;
        // The order of names fixes the indexes below: read[0] is the commit, read[1] the image and
        // read[2] the signature.
        for (const std::string& name : {names.commit, names.image, names.image_signature}) {
            const TransactionMember* member = find(name);
            if (!member) return mapped(install_refusal(std::string(kPartialRaw)));
            auto bytes = os::read_held_limited(*member->held, member_read_limit(name));
            if (!bytes) return mapped(bytes.error());
            read.push_back(std::move(*bytes));
        }
        const std::string commit(read[0].begin(), read[0].end());
        if (auto claims = check_raw_claims(commit, read[1], read[2]); !claims)
            return std::unexpected(claims.error());
    }

    auto stage = allocate_stage(folder);
    if (!stage) return mapped(stage.error());
    pinned.stage = std::move(*stage);
    return pinned;
}

// Steps 9 to 11 of prepare.
Expected stage_incoming(DaemonTransaction& t, const VerifiedDownload& download) {
    auto files = build_generation_files(download.image, download.signature, download.provenance);
    if (!files)
        return std::unexpected(io_error_from_image_error(os::IoErrorKind::other, files.error()));
    // The last component of the stage path is a name prefix, not a folder, so staged files lie
    // directly beside the live ones and publishing is a plain rename.
    const std::string stage = t.stage.filename().native();
    for (const GenerationFile& file : *files) {
        const std::string name = stage + ".new-" + file.name;
        const mode_t mode = file.name == kDaemonExecutable ? 0700 : 0600;
        if (auto staged = stage_file(t, name, file.name, file.bytes, mode); !staged) return staged;
    }

    const BoundGenerations bound = bound_members_of(t);
    const std::string text = write_install_journal(
        make_install_journal(t.stage, bound.old_generation, bound.new_generation));
    auto held = os::open_held_at(t.folder_held(), kInstallJournalNewName, creating_new());
    if (!held) return std::unexpected(held.error());
    // Stored in `t` before the write, so that a restore also deletes a journal whose writing
    // failed.
    t.journal = std::move(*held);
    if (auto written = os::write_held_synced(*t.journal, bytes_of(text)); !written) return written;
    // The journal gets its final name only once it is written and flushed, so a half-written one
    // never appears under that name.
    return os::rename_held_in_folder(*t.journal, t.folder / kInstallJournalName, t.chain);
}

// A publish that stops midway leaves only some members moved. This test then blocks a second
// publish and the automatic restore in the destructor, while all_published blocks startup and
// completion; an explicit restore remains possible.
bool any_published(const std::vector<TransactionMember>& members) {
    return std::ranges::any_of(members, [](const auto& m) { return m.moved; });
}
// True for an empty list, so the answer means something only once staging has filled `incoming`.
bool all_published(const std::vector<TransactionMember>& members) {
    return std::ranges::all_of(members, [](const auto& m) { return m.moved; });
}

}  // namespace

os::HeldOpen reading_with_delete() {
    os::HeldOpen how;
    how.delete_access = true;
    return how;
}

// Delete access is needed beside write access because the same descriptor later renames the file
// into place or removes it in a restore.
os::HeldOpen creating_new() {
    os::HeldOpen how;
    how.write = true;
    how.delete_access = true;
    how.creation = os::Creation::create_new;
    return how;
}

// The span only refers to the text, which must outlive it.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

os::IoError install_refusal(std::string text) {
    return os::IoError(os::IoErrorKind::other, std::move(text));
}

std::size_t member_read_limit(std::string_view name) {
    return name == kDaemonExecutable ? kImageReadLimit : kMemberReadLimit;
}

std::filesystem::path stage_copy_path(const std::filesystem::path& stage, std::string_view kind,
                                      std::string_view member) {
    // Built by joining strings, because the path operator would add a separator: stage
    // ".tarvo-stage-4711-1" with kind "old" gives ".tarvo-stage-4711-1.old-" plus the member name.
    return stage.string() + "." + std::string(kind) + "-" + std::string(member);
}

// Compares the spelling of the paths without touching the disk. Dropping empty parts makes "a/b/"
// equal to "a/b", but "a/../b" stays different from "b" and links are not followed.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p)
            if (!part.native().empty()) out.push_back(part.native());
        return out;
    };
    return parts(a) == parts(b);
}

Journal make_install_journal(const std::filesystem::path& stage,
                             std::span<const JournalMember> original,
                             std::span<const JournalMember> incoming) {
    Journal journal;
    // Only the file name of the stage is recorded, so the journal does not carry the folder's
    // path.
    journal.stage = stage.filename().native();
    journal.original.assign(original.begin(), original.end());
    journal.incoming.assign(incoming.begin(), incoming.end());
    return journal;
}

BoundGenerations bound_members_of(const DaemonTransaction& transaction) {
    BoundGenerations bound;
    for (const auto& m : transaction.outgoing) bound.old_generation.push_back(journal_member(m));
    for (const auto& m : transaction.incoming) bound.new_generation.push_back(journal_member(m));
    return bound;
}

DaemonTransaction::DaemonTransaction(DaemonTransaction&& other) noexcept
    : folder(std::move(other.folder)),
      stage(std::move(other.stage)),
      chain(std::move(other.chain)),
      install_lock(std::move(other.install_lock)),
      outgoing(std::move(other.outgoing)),
      incoming(std::move(other.incoming)),
      journal(std::move(other.journal)),
      settled(other.settled),
      pruning_began(other.pruning_began),
      ready(other.ready) {
    // The source must look finished, or its destructor would try to restore files that now belong
    // to this object. The journal needs an explicit reset because a moved-from optional still
    // counts as holding a value.
    other.settled = true;
    other.outgoing.clear();
    other.incoming.clear();
    other.journal.reset();
}

DaemonTransaction::~DaemonTransaction() {
    // Only a transaction that was prepared but never published is undone automatically. Once any
    // member has moved, the files stay as they are until completion or restore is called
    // explicitly, or recovery handles them. A destructor cannot report failure, so the result is
    // dropped.
    if (settled || any_published(outgoing) || any_published(incoming)) return;
    (void)restore_transaction(*this);
}

std::expected<DaemonTransaction, ImageError> prepare_transaction(const FixedDaemonPaths& paths,
                                                                 const VerifiedDownload& download) {
    auto pinned = pin_outgoing(paths, download);
    if (!pinned) return std::unexpected(pinned.error());

    // Everything pinned moves into `t` before staging starts, so one restore call can undo
    // whatever part of the staging succeeded.
    DaemonTransaction t;
    t.folder = paths.daemon_dir;
    t.stage = paths.daemon_dir / pinned->stage;
    t.chain = std::move(pinned->chain);
    t.install_lock = std::move(pinned->lock);
    t.outgoing = std::move(pinned->outgoing);

    if (auto staged = stage_incoming(t, download); !staged) {
        // Nothing has moved yet, so this deletes the staged files and the journal and leaves the
        // live files alone. If it fails, `t` is still unsettled and its destructor tries once
        // more.
        auto restored = restore_transaction(t);
        if (restored) return std::unexpected(uncertain_from_io(staged.error()));
        return std::unexpected(uncertain_from_io(install_refusal(
            staged.error().text() + "; coherent restore failed (" + restored.error().text() +
            "); transaction remains uncertain, nothing was started")));
    }
    return t;
}

// Runs once per prepared transaction. Each outgoing member is checked and then renamed before the
// next is looked at, so an error can leave the folder partly published; the caller then has to
// call restore_transaction, which reads the `moved` flags to see what to undo.
Expected publish_transaction(DaemonTransaction& t) {
    if (t.settled || any_published(t.incoming) || any_published(t.outgoing))
        return refuse(kNotUnpublished);
    if (auto checked = check_chain_and_lock(t); !checked) return checked;
    if (!t.journal) return refuse(kJournalMissing);
    if (auto checked = os::check_held_identity(*t.journal); !checked) return checked;

    for (auto& member : t.outgoing) {
        if (!member.held) return refuse(kOutgoingPinMissing);
        if (!member.sha256) return refuse(kOutgoingBytesMissing);
        if (member.held->identity() != member.pinned) return refuse(kOutgoingChanged);
        auto bytes = os::read_held_limited(*member.held, member.size);
        if (!bytes) {
            // An invalid_data error from the read limited to the recorded size is taken as a
            // changed file; other read errors are passed on unchanged.
            if (bytes.error().kind() == os::IoErrorKind::invalid_data)
                return refuse(kOutgoingChanged);
            return std::unexpected(bytes.error());
        }
        // An edit in place keeps the file's identity, so only the digest reveals it.
        if (sha256_hex(*bytes) != *member.sha256) return refuse(kOutgoingChanged);
        auto renamed = os::rename_held_in_folder(
            *member.held, stage_copy_path(t.stage, "old", member.name), t.chain);
        if (!renamed) return renamed;
        // Set right after each rename, so that it matches the disk even when the next member
        // fails.
        member.moved = true;
    }
    // The new files come second because their live names are free only after the old ones have
    // moved away.
    for (auto& member : t.incoming) {
        if (!member.held) return refuse(kOutgoingPinMissing);
        auto renamed = os::rename_held_in_folder(*member.held, t.folder / member.name, t.chain);
        if (!renamed) return renamed;
        member.moved = true;
    }
    return {};
}

std::expected<void, ImageError> publish_transaction_mapped(DaemonTransaction& transaction) {
    if (auto published = publish_transaction(transaction); !published)
        return std::unexpected(uncertain_from_io(published.error()));
    return {};
}

Expected prepare_published_start(DaemonTransaction& t) {
    // Cleared first, so that a failed or repeated call cannot leave an earlier approval standing.
    t.ready = false;
    if (t.settled || !all_published(t.incoming)) return refuse(kOnlyPublishedStart);
    auto image =
        std::ranges::find_if(t.incoming, [](const auto& m) { return m.name == kDaemonExecutable; });
    if (image == t.incoming.end()) return refuse(kImageMissing);
    // The staged image was written through a writable descriptor; while one is open the system
    // refuses to run the file.
    image->held.reset();
    auto held = os::open_held_at(t.folder_held(), kDaemonExecutable, reading_with_delete());
    if (!held) return std::unexpected(held.error());
    if (!image->sha256) return refuse(kImageBytesMissing);
    auto bytes = os::read_held_limited(*held, image->size);
    // No descriptor pinned the image between the close and the reopening by name. The file found
    // there must therefore have the identity recorded at staging, the same size and the same
    // digest.
    if (!bytes || held->identity() != image->pinned || bytes->size() != image->size ||
        sha256_hex(*bytes) != *image->sha256) {
        return refuse(kImageChanged);
    }
    image->held = std::move(*held);
    t.ready = true;
    return check_published_startup_lease(t, t.folder / kDaemonExecutable);
}

// Changes nothing, so it can be repeated right before the launch. It accepts only the live
// executable's own path, and only after prepare_published_start has set `ready`.
Expected check_published_startup_lease(const DaemonTransaction& t,
                                       const std::filesystem::path& image) {
    if (!t.ready || t.settled || !same_components(image, t.folder / kDaemonExecutable))
        return refuse(kLeaseUnbound);
    if (auto checked = check_chain_and_lock(t); !checked) return checked;
    if (!t.journal) return refuse(kStartupJournalMissing);
    if (auto checked = os::check_held_identity(*t.journal); !checked) return checked;
    for (const auto& member : t.incoming) {
        if (!member.held) return refuse(kStartupPinMissing);
        if (auto checked = os::check_held_identity(*member.held); !checked) return checked;
    }
    return {};
}

// The new generation is checked completely before the first backup is deleted, because afterwards
// there is no complete old generation to return to.
Expected complete_transaction(DaemonTransaction& t) {
    if (t.settled || !all_published(t.incoming)) return refuse(kOnlyPublishedComplete);
    for (const auto& member : t.incoming) {
        if (!member.held) return refuse(kPublishedLeaseMissing);
        if (auto checked = os::check_held_identity(*member.held); !checked) return checked;
    }
    if (auto checked = check_chain_and_lock(t); !checked) return checked;
    // Set before the first deletion, not after: from here on restore_transaction refuses, even if
    // that deletion fails.
    t.pruning_began = true;
    for (auto& member : t.outgoing) {
        if (!member.moved) return refuse(kBackupNotPublished);
        if (!member.held) return refuse(kBackupPinMissing);
        if (member.held->identity() != member.pinned) return refuse(kBackupChanged);
        if (auto deleted = delete_member_file(member.held); !deleted) return deleted;
    }
    // The journal goes last, so that pruning which stops early still leaves it on disk.
    if (t.journal) {
        if (auto deleted = delete_member_file(t.journal); !deleted) return deleted;
    }
    t.settled = true;
    return {};
}

// Works from any point before pruning, including a half-finished publish. If one of three old
// files had moved when publishing failed, the staged files are deleted, that one is renamed back,
// and the other two are skipped because they never left their live names.
Expected restore_transaction(DaemonTransaction& t) {
    if (t.settled) return refuse(kCompletedNoRestore);
    if (t.pruning_began) return refuse(kPruningBegan);
    // Every old file must still be held and unchanged in identity before any new one is deleted;
    // otherwise the folder could end up with neither generation.
    for (const auto& member : t.outgoing) {
        if (!member.held) return refuse(kOutgoingPinMissing);
        if (auto checked = os::check_held_identity(*member.held); !checked) return checked;
    }
    // The new live files go first: a rename never replaces an existing name.
    for (auto& member : t.incoming) {
        if (member.moved) {
            if (!member.held) return refuse(kPublishedPinMissing);
            if (auto deleted = delete_member_file(member.held); !deleted) return deleted;
            // With `held` empty and `moved` false, a restore repeated after a later failure passes
            // over this member.
            member.moved = false;
        } else if (member.held) {
            if (auto deleted = delete_member_file(member.held); !deleted) return deleted;
        }
    }
    for (auto& member : t.outgoing) {
        if (!member.moved) continue;
        auto renamed = os::rename_held_in_folder(*member.held, t.folder / member.name, t.chain);
        if (!renamed) return renamed;
        member.moved = false;
    }
    // Removed only when every old file is back under its live name, so an interrupted restore
    // keeps its journal.
    if (t.journal) {
        if (auto deleted = delete_member_file(t.journal); !deleted) return deleted;
    }
    t.settled = true;
    return {};
}

// Taking the transaction by value ends it with this call, along with its lock and pins, so a
// caller cannot retry after an error. If it was never published, completion refuses and the
// destructor then discards the staged files.
std::expected<void, ImageError> complete_and_release_transaction(DaemonTransaction transaction) {
    if (auto done = complete_transaction(transaction); !done)
        return std::unexpected(uncertain_from_io(done.error()));
    return {};
}

// After a failed restore the destructor tries again only if no member is still marked as moved;
// otherwise the files and the journal are left as they stand.
std::expected<void, ImageError> restore_and_release_transaction(DaemonTransaction transaction) {
    if (auto done = restore_transaction(transaction); !done)
        return std::unexpected(uncertain_from_io(done.error()));
    return {};
}

}  // namespace tarvo::conn::localdaemon
