/*
 * Settles a daemon install that stopped midway, working from the install journal and the files
 * held open in the daemon folder. recover_install_journal opens the journal with the live, backup
 * and staged files, checks them against the recorded members and sets `committed` in an
 * InstallRecoveryState, changing nothing on disk. apply_install_recovery carries out that
 * direction and drops the journal once the members are settled, so a run that stops partway can be
 * decided again from what is left. recover_interrupted_transactions ties both to the start marker
 * and the launcher registration, and may turn `committed` back between the two steps.
 */
#include "localdaemon/transaction/recovery.hpp"

#include <algorithm>
#include <set>

#include "localdaemon/install_paths.hpp"
#include "localdaemon/installer_settings.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/transaction/registration_recovery.hpp"
#include "localdaemon/transaction/start_marker.hpp"
#include "verify.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kUnknownMember = "unknown generation member";
constexpr std::string_view kInvalidBinding = "invalid generation binding";
constexpr std::string_view kInvalidSchema = "invalid journal schema or staging generation";
constexpr std::string_view kTooMany = "too many journal members";
constexpr std::string_view kInvalidMember = "invalid or repeated journal member";
constexpr std::string_view kIncomplete = "journal incoming generation is incomplete";
constexpr std::string_view kRepeatedIdentity = "repeated journal identity";
constexpr std::string_view kStagingChanged = "staging object identity or bytes changed";
constexpr std::string_view kIncomingChanged = "incoming object changed or duplicated";
constexpr std::string_view kNotRecorded = "live object is not a recorded generation";
constexpr std::string_view kOutgoingDuplicated = "outgoing object duplicated";
constexpr std::string_view kOriginalMissing = "original generation missing; restore uncertain";
constexpr std::string_view kIncoherent = "incoming committed generation is incoherent";
constexpr std::string_view kInventoryBound = "daemon staging inventory exceeds bound";
// The member table has five names, so a longer list must hold a repeat or an unknown name; the
// length is tested before the members are looked at one by one.
constexpr std::size_t kMaxMembers = 5;

using Expected = std::expected<void, os::IoError>;

std::unexpected<os::IoError> refuse(std::string_view text) {
    return std::unexpected(install_refusal(std::string(text)));
}

// The member's position in the table, or none.
std::optional<std::size_t> table_position(std::string_view name) {
    // The order is image, image signature, provenance, provenance signature, commit, so the commit
    // record is at position 4. The position serves as a membership test and as the sort key for
    // bindings.
    const auto names = generation_member_names().in_order();
    const auto at = std::ranges::find(names, name);
    if (at == names.end()) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
}

// SHA-256 has 32 bytes, hence 64 hex digits. The recorded text is later compared with sha256_hex
// as a plain string, where letter case counts, so a single case is accepted.
bool digest_form(std::string_view digest) {
    return digest.size() == 64 && std::ranges::all_of(digest, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// all_of is true for an empty range, so emptiness is tested apart; without that, ".tarvo-stage--"
// would pass as a stage name.
bool decimal_run(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the names are exactly a raw or a signed generation's.
bool complete_generation(std::span<const JournalMember> members) {
    const GenerationMemberNames n = generation_member_names();
    std::set<std::string> names;
    for (const auto& m : members) names.insert(m.name);
    const std::set<std::string> raw = {n.image, n.image_signature, n.commit};
    const std::set<std::string> signed_names = {n.image, n.image_signature, n.provenance,
                                                n.provenance_signature, n.commit};
    // Order does not count here. Comparing the sizes catches repeats: image listed twice plus
    // signature and commit gives three names in the set but four members.
    return names.size() == members.size() && (names == raw || names == signed_names);
}

// The pointer looks into `list`, so it is good only while the journal or binding behind the span
// stays unchanged. Returning the first match is enough because validated lists repeat no name.
const JournalMember* record_named(std::span<const JournalMember> list, std::string_view name) {
    for (const auto& m : list)
        if (m.name == name) return &m;
    return nullptr;
}

std::expected<std::optional<os::HeldFile>, os::IoError> open_in(const os::HeldFile& folder,
                                                                const std::string& name) {
    return open_held_in_if_exists(folder, name);
}

// Deletes through the file's own handle, not by name, then empties the slot so that later steps
// see the file as gone. An empty slot counts as success; on failure the slot stays filled and the
// caller stops.
Expected delete_if_held(std::optional<os::HeldFile>& held) {
    if (!held) return {};
    if (auto deleted = os::mark_held_for_delete(*held); !deleted) return deleted;
    held.reset();
    return {};
}

Expected check_if_held(const std::optional<os::HeldFile>& held) {
    if (!held) return {};
    return os::check_held_identity(*held);
}

// Whether `held` matches `record`; false when there is no record.
std::expected<bool, os::IoError> matches(const os::HeldFile& held, const JournalMember* record) {
    // A file whose name the list does not record is a mismatch, not an error; callers turn false
    // into their own refusal or result.
    if (!record) return false;
    return verify_held_against_record(held, *record);
}

// Step 5 of the decision for one slot.
Expected decide_slot(const MemberSlot& slot, const Journal& journal, bool& committed) {
    // `committed` comes in as true and is only ever cleared, so one slot that shows an outgoing
    // file or lacks an incoming one turns the whole generation to rollback. With the incoming
    // image live but the original commit still in place, the commit slot clears the flag and the
    // image is undone too.
    const JournalMember* o = record_named(journal.original, slot.name);
    const JournalMember* i = record_named(journal.incoming, slot.name);
    // Copies are checked before the live file, whatever the direction: a backup must be the
    // recorded original and a staged copy the recorded incoming file. A copy of a member its list
    // does not name is refused as well.
    for (const auto& [copy, record] : {std::pair{&slot.old_copy, o}, std::pair{&slot.new_copy, i}}) {
        if (!*copy) continue;
        auto same = matches(**copy, record);
        if (!same) return std::unexpected(same.error());
        if (!*same) return refuse(kStagingChanged);
    }
    // An empty slot with no incoming record is settled: when a signed generation gives way to a
    // raw one, the provenance names end up empty and do not count against the commit. If an
    // incoming member belongs here, it has not been published.
    if (!slot.live) {
        if (i) committed = false;
        return {};
    }
    const os::HeldFile& live = *slot.live;
    // The original's identity with other content means the file was changed in place, so it is not
    // accepted as something to go back to. A backup beside an intact original has already matched
    // the same identity, so two names would claim one object.
    if (o && live.identity() == o->identity) {
        auto same = matches(live, o);
        if (!same) return std::unexpected(same.error());
        if (!*same) return refuse(kNotRecorded);
        committed = false;
        if (slot.old_copy) return refuse(kOutgoingDuplicated);
        return {};
    }
    // A staged copy still present has passed the check above against this same record, so it would
    // be the published object under a second name.
    if (i && live.identity() == i->identity) {
        auto same = matches(live, i);
        if (!same) return std::unexpected(same.error());
        if (!*same || slot.new_copy) return refuse(kIncomingChanged);
        return {};
    }
    return refuse(kNotRecorded);
}

// Step 6: the commit record among the incoming live files binds exactly those files.
Expected check_commit_coherent(const InstallRecoveryState& state) {
    const GenerationMemberNames n = generation_member_names();
    // Filled in table order, with an empty entry for a member that has no record or no live file,
    // so that indexes 0 to 4 keep their meaning below.
    std::vector<std::optional<std::vector<unsigned char>>> bytes;
    for (const std::string& name : n.in_order()) {
        const JournalMember* record = record_named(state.record.incoming, name);
        const auto slot = std::ranges::find(state.slots, name, &MemberSlot::name);
        if (!record || slot == state.slots.end() || !slot->live) {
            bytes.emplace_back();
            continue;
        }
        // The read is limited to the recorded size, and invalid_data means the file holds more
        // than that. Such a file cannot be the one the commit describes; other read errors are
        // passed on as they are.
        auto read = os::read_held_limited(*slot->live, record->size);
        if (!read) {
            if (read.error().kind() == os::IoErrorKind::invalid_data) return refuse(kIncoherent);
            return std::unexpected(read.error());
        }
        bytes.emplace_back(std::move(*read));
    }
    // Image, image signature and commit belong to both forms of a generation. The provenance pair
    // is missing from a raw one and reaches the comparison as nullopt.
    if (!bytes[0] || !bytes[1] || !bytes[4]) return refuse(kIncoherent);
    const std::string text(bytes[4]->begin(), bytes[4]->end());
    auto commit = parse_commit(text);
    if (!commit) return refuse(kIncoherent);
    auto optional_span = [](const std::optional<std::vector<unsigned char>>& b)
        -> std::optional<std::span<const unsigned char>> {
        if (!b) return std::nullopt;
        return std::span<const unsigned char>(*b);
    };
    if (!commit_matches_members(*commit, *bytes[0], *bytes[1], optional_span(bytes[2]),
                                optional_span(bytes[3]))) {
        return refuse(kIncoherent);
    }
    return {};
}

// Step 7: every outgoing member can be put back, from its backup or where it is.
Expected check_restorable(const InstallRecoveryState& state) {
    // Runs before anything is changed. An original that is still live needs no backup, but one
    // found in neither place stops recovery here, before incoming files are deleted for a
    // generation that cannot come back. An empty original list passes, and the rollback then
    // leaves no members.
    for (const MemberSlot& slot : state.slots) {
        const JournalMember* o = record_named(state.record.original, slot.name);
        if (!o) continue;
        const auto& source = slot.old_copy ? slot.old_copy : slot.live;
        if (!source || source->identity() != o->identity) return refuse(kOriginalMissing);
    }
    return {};
}

// Other steps run between the decision and its execution, so the chain and the held files are
// checked again ahead of the first deletion. `committed` is not worked out anew, because the
// caller may have turned it on purpose.
Expected check_state(const InstallRecoveryState& state, std::span<const os::HeldFile> chain) {
    if (auto checked = os::check_held_chain(chain); !checked) return checked;
    if (auto checked = check_if_held(state.journal_scratch); !checked) return checked;
    if (auto checked = check_if_held(state.journal); !checked) return checked;
    for (const MemberSlot& slot : state.slots) {
        for (const auto* held : {&slot.live, &slot.old_copy, &slot.new_copy}) {
            if (auto checked = check_if_held(*held); !checked) return checked;
        }
    }
    return {};
}

}  // namespace

// Splits at the first dash after the prefix, so a further dash lands in the last run and fails it.
// With the prefix ".tarvo-stage-", the ending "12-345" passes, while "12-" and "1-2-3" do not.
bool is_stage_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    return dash != std::string_view::npos && decimal_run(name.substr(0, dash)) &&
           decimal_run(name.substr(dash + 1));
}

bool is_staging_stage_name(std::string_view name) { return is_stage_name(name, ".tarvo-stage-"); }

std::expected<std::optional<os::HeldFile>, os::IoError> open_held_in_if_exists(
    const os::HeldFile& folder, std::string_view name) {
    auto held = os::open_held_at(folder, name, reading_with_delete());
    if (held) return std::optional<os::HeldFile>(std::move(*held));
    // Only not_found becomes an empty result. A file that exists but cannot be opened stays an
    // error; otherwise a locked member would look missing and could turn the decision to rollback.
    if (held.error().kind() == os::IoErrorKind::not_found) return std::optional<os::HeldFile>();
    return std::unexpected(held.error());
}

// Positions must rise strictly, which rules out disorder and repeats together: image then commit
// gives 0, 4 and passes, commit then provenance gives 4, 2 and is refused. An empty binding is
// valid and stands for no generation.
Expected validate_generation_binding(std::span<const JournalMember> binding) {
    std::optional<std::size_t> previous;
    for (std::size_t k = 0; k < binding.size(); ++k) {
        const JournalMember& m = binding[k];
        const auto position = table_position(m.name);
        if (!position) return refuse(kUnknownMember);
        if ((previous && *position <= *previous) || !digest_form(m.sha256) ||
            m.size > member_read_limit(m.name)) {
            return refuse(kInvalidBinding);
        }
        for (std::size_t j = 0; j < k; ++j)
            if (binding[j].identity == m.identity) return refuse(kInvalidBinding);
        previous = position;
    }
    return {};
}

Expected validate_install_journal(const Journal& journal) {
    // The stage is checked before recover_install_journal builds file names from it; digits and a
    // dash after the fixed prefix leave no room for a path separator.
    if (journal.schema != 1 || !is_staging_stage_name(journal.stage)) return refuse(kInvalidSchema);
    if (journal.original.size() > kMaxMembers || journal.incoming.size() > kMaxMembers)
        return refuse(kTooMany);
    for (const auto* list : {&journal.original, &journal.incoming}) {
        // The set is made anew for each list, so a name may be in both, as in an ordinary update,
        // but not twice in one. Order is free here, although recover_registration later compares
        // these lists in order.
        std::set<std::string> seen;
        for (const JournalMember& m : *list) {
            if (!table_position(m.name) || !seen.insert(m.name).second || !digest_form(m.sha256) ||
                m.size > member_read_limit(m.name)) {
                return refuse(kInvalidMember);
            }
        }
    }
    // Only the incoming list must be a whole generation. The original may be empty or partial, and
    // is put back as recorded.
    if (!complete_generation(journal.incoming)) return refuse(kIncomplete);
    // decide_slot tells old from new by identity before it looks at content, so one identity in
    // two records would let a live file belong to both sides.
    std::vector<os::FileIdentity> identities;
    for (const auto* list : {&journal.original, &journal.incoming}) {
        for (const JournalMember& m : *list) {
            if (std::ranges::find(identities, m.identity) != identities.end())
                return refuse(kRepeatedIdentity);
            identities.push_back(m.identity);
        }
    }
    return {};
}

std::expected<bool, os::IoError> verify_held_against_record(const os::HeldFile& held,
                                                            const JournalMember& record) {
    if (auto checked = os::check_held_identity(held); !checked)
        return std::unexpected(checked.error());
    // A record above the member's limit is a mismatch before anything is read, which also bounds
    // the read below.
    if (record.size > member_read_limit(record.name)) return false;
    auto bytes = os::read_held_limited(held, record.size);
    // More bytes than recorded: the file grew, which is a mismatch, not a failure to read.
    if (!bytes && bytes.error().kind() == os::IoErrorKind::invalid_data) return false;
    if (!bytes) return std::unexpected(bytes.error());
    // Evaluated left to right, so the digest is computed only when identity and length agree: 90
    // bytes against a recorded 100 fail without hashing.
    return held.identity() == record.identity && bytes->size() == record.size &&
           sha256_hex(*bytes) == record.sha256;
}

std::expected<InstallRecoveryState, os::IoError> recover_install_journal(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain) {
    if (chain.empty()) return refuse(kIncompleteOrUncertain);
    const os::HeldFile& folder = chain.back();
    InstallRecoveryState state;
    state.folder = daemon_folder;
    // The scratch journal is held so that it can be deleted later, but its content has no say in
    // the decision.
    auto scratch = open_in(folder, std::string(kInstallJournalNewName));
    if (!scratch) return std::unexpected(scratch.error());
    state.journal_scratch = std::move(*scratch);
    auto journal = open_in(folder, std::string(kInstallJournalName));
    if (!journal) return std::unexpected(journal.error());
    state.journal = std::move(*journal);

    const auto names = generation_member_names().in_order();
    // With no journal there is nothing to decide: `committed` stays false and `record` stays
    // empty. The live files are still held, because recover_registration may have to compare them
    // with its own record. Copies are not looked up, as no stage name is known.
    if (!state.journal) {
        if (auto checked = os::check_held_chain(chain); !checked)
            return std::unexpected(checked.error());
        for (const std::string& name : names) {
            auto live = open_in(folder, name);
            if (!live) return std::unexpected(live.error());
            state.slots.push_back(MemberSlot{name, std::move(*live), {}, {}});
        }
        return state;
    }

    auto bytes = os::read_held_limited(*state.journal, kJournalReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_install_journal(std::string_view(
        reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(os::IoError(os::IoErrorKind::invalid_data, parsed.error()));
    state.record = std::move(*parsed);
    if (auto valid = validate_install_journal(state.record); !valid)
        return std::unexpected(valid.error());

    // Only the file names of the built paths are used. The copies are opened through the held
    // folder, so a path lookup cannot lead somewhere else.
    const std::filesystem::path stage = daemon_folder / state.record.stage;
    for (const std::string& name : names) {
        MemberSlot slot{name, {}, {}, {}};
        auto live = open_in(folder, name);
        if (!live) return std::unexpected(live.error());
        slot.live = std::move(*live);
        auto old_copy = open_in(folder, stage_copy_path(stage, "old", name).filename());
        if (!old_copy) return std::unexpected(old_copy.error());
        slot.old_copy = std::move(*old_copy);
        auto new_copy = open_in(folder, stage_copy_path(stage, "new", name).filename());
        if (!new_copy) return std::unexpected(new_copy.error());
        slot.new_copy = std::move(*new_copy);
        state.slots.push_back(std::move(slot));
    }

    // All slots are open by now, so the verdict rests on one held set of files. It starts as true
    // and any slot may clear it.
    state.committed = true;
    for (const MemberSlot& slot : state.slots) {
        if (auto decided = decide_slot(slot, state.record, state.committed); !decided)
            return std::unexpected(decided.error());
    }
    // Going forward needs a commit record that agrees with the live files; going back needs the
    // originals within reach. If the check for the chosen direction fails, recovery stops instead
    // of trying the other one.
    if (auto checked = state.committed ? check_commit_coherent(state) : check_restorable(state);
        !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = os::check_held_chain(chain); !checked)
        return std::unexpected(checked.error());
    if (auto checked = os::check_held_identity(*state.journal); !checked)
        return std::unexpected(checked.error());
    return state;
}

Expected apply_install_recovery(InstallRecoveryState& state, std::span<const os::HeldFile> chain) {
    if (auto checked = check_state(state, chain); !checked) return checked;
    if (auto deleted = delete_if_held(state.journal_scratch); !deleted) return deleted;
    if (!state.journal) {
        // No journal means no member is half moved, so the live files stay. With no stage to keep,
        // the staged copies of every stage are stale.
        state.slots.clear();
        return prune_stale_new_copies(state.folder, chain, std::nullopt);
    }
    // The loop can be repeated while the journal exists. Going back, the first slot handled leaves
    // an original live or an incoming member missing, so the next run also decides to go back.
    // Going forward, the live files alone prove the commit, and backups already deleted are not
    // missed.
    for (MemberSlot& slot : state.slots) {
        if (!state.committed) {
            const JournalMember* o = record_named(state.record.original, slot.name);
            // The incoming file leaves the name before the backup is renamed to it. A live
            // original is left alone, and a member without an original record is simply removed:
            // going back from signed to raw deletes the provenance pair.
            if (slot.live && (!o || slot.live->identity() != o->identity)) {
                if (auto deleted = delete_if_held(slot.live); !deleted) return deleted;
            }
            if (slot.old_copy) {
                if (auto renamed = os::rename_held_in_folder(*slot.old_copy,
                                                             state.folder / slot.name, chain);
                    !renamed) {
                    return renamed;
                }
                // The handle follows the file, so `live` now holds the restored original. A
                // moved-from optional still counts as filled, hence the reset; without it the slot
                // would go on claiming a backup.
                slot.live = std::move(slot.old_copy);
                slot.old_copy.reset();
            }
        } else if (auto deleted = delete_if_held(slot.old_copy); !deleted) {
            return deleted;
        }
        // This matters when going back. In a forward slot decide_slot has already refused a staged
        // copy.
        if (auto deleted = delete_if_held(slot.new_copy); !deleted) return deleted;
    }
    // The journal goes after the members: while it exists a stopped run can repeat the loop, and
    // once it is gone the live files count as settled.
    if (auto deleted = delete_if_held(state.journal); !deleted) return deleted;
    // Done with the slots: their locks would refuse the later checks that open them again.
    state.slots.clear();
    return prune_stale_new_copies(state.folder, chain, state.record.stage);
}

Expected prune_stale_new_copies(const std::filesystem::path&, std::span<const os::HeldFile> chain,
                                std::optional<std::string_view> keep) {
    if (chain.empty()) return refuse(kIncompleteOrUncertain);
    const os::HeldFile& folder = chain.back();
    // An error means the listing failed; an empty optional means the folder holds more entries
    // than the limit. Both end here, before a file is opened.
    auto listed = os::list_held_folder(folder, kFolderInventoryLimit);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return refuse(kInventoryBound);
    std::vector<os::HeldFile> stale;
    for (const std::string& name : **listed) {
        if (!is_valid_utf8(name)) continue;
        // The name is split at the first ".new-", five characters long: ".tarvo-stage-12-34.new-"
        // followed by a member name gives the stage ".tarvo-stage-12-34" and that member. Both
        // halves must be valid, so a file that merely contains the marker stays.
        const auto at = name.find(".new-");
        if (at == std::string::npos) continue;
        const std::string_view stage = std::string_view(name).substr(0, at);
        if (!is_staging_stage_name(stage) || !table_position(name.substr(at + 5)) ||
            (keep && stage == *keep)) {
            continue;
        }
        auto held = open_in(folder, name);
        if (!held) return std::unexpected(held.error());
        // A file may vanish between the listing and the open; that is no error, there is just
        // nothing left to delete.
        if (*held) stale.push_back(std::move(**held));
    }
    // The candidates are opened and checked before the first one is deleted, so a file that cannot
    // be opened or has been replaced leaves the others in place.
    if (auto checked = os::check_held_chain(chain); !checked) return checked;
    for (const os::HeldFile& held : stale) {
        if (auto checked = os::check_held_identity(held); !checked) return checked;
    }
    for (os::HeldFile& held : stale) {
        if (auto deleted = os::delete_held_file(std::move(held)); !deleted) return deleted;
    }
    return {};
}

std::expected<bool, os::IoError> live_generation_matches(const InstallRecoveryState& state,
                                                         std::span<const JournalMember> binding) {
    if (auto valid = validate_generation_binding(binding); !valid)
        return std::unexpected(valid.error());
    // The loop finds extra or changed files, but a missing member shows only in the count: three
    // matching files against a binding of five give 3 == 5, false. An empty binding matches when
    // no member is live.
    std::size_t live = 0;
    for (const MemberSlot& slot : state.slots) {
        if (!slot.live) continue;
        ++live;
        auto same = matches(*slot.live, record_named(binding, slot.name));
        if (!same || !*same) return same;
    }
    return live == binding.size();
}

// Opens the members afresh instead of using the slots, so it gives a true answer after
// apply_install_recovery has cleared them. Slots still holding a member would conflict with this
// open.
std::expected<bool, os::IoError> live_generation_equals_binding(
    std::span<const JournalMember> binding, const os::HeldFile& folder) {
    if (auto valid = validate_generation_binding(binding); !valid)
        return std::unexpected(valid.error());
    std::size_t live = 0;
    for (const std::string& name : generation_member_names().in_order()) {
        auto held = open_in(folder, name);
        if (!held) return std::unexpected(held.error());
        if (!*held) continue;
        ++live;
        auto same = matches(**held, record_named(binding, name));
        if (!same || !*same) return same;
    }
    return live == binding.size();
}

// The spans point into `state.record`, so `state` must outlive them and keep its record unchanged.
std::optional<JournalBindings> journal_bindings(const InstallRecoveryState& state) {
    if (!state.journal) return std::nullopt;
    return JournalBindings{state.record.original, state.record.incoming};
}

// Compares element by element, so the same members in another order are unequal.
bool bound_members_equal(std::span<const JournalMember> a, std::span<const JournalMember> b) {
    return std::ranges::equal(a, b);
}

Expected recover_interrupted_transactions(const std::filesystem::path& daemon_folder,
                                          std::span<const os::HeldFile> chain,
                                          const FixedDaemonPaths& paths) {
    auto marker = start_recovery_status(daemon_folder, chain, daemon_port());
    if (!marker) return std::unexpected(marker.error());
    auto state = recover_install_journal(daemon_folder, chain);
    if (!state) return std::unexpected(state.error());

    // An attempted start that never settled, over an original generation still whole: the
    // previous generation goes back rather than keeping one whose start is unproven.
    if (*marker && state->journal && state->committed) {
        bool intact = true;
        // If an earlier forward run has already deleted a backup, the live file is the incoming
        // one, `intact` fails and the decision stays forward. With no original members nothing
        // clears the flag, so the incoming files are removed.
        for (const MemberSlot& slot : state->slots) {
            const JournalMember* o = record_named(state->record.original, slot.name);
            if (!o) continue;
            const auto& held = slot.old_copy ? slot.old_copy : slot.live;
            if (!held || held->identity() != o->identity) {
                intact = false;
                break;
            }
        }
        if (intact) state->committed = false;
    }

    // Borrowed from `marker`, which keeps the file held until the deletion at the end.
    const os::HeldFile* held_marker = *marker ? &**marker : nullptr;
    if (auto settled = remove_marker_scratch(daemon_folder, chain, held_marker); !settled)
        return settled;
    if (auto recovered = recover_registration(paths, chain, *state, held_marker); !recovered)
        return recovered;
    // The marker goes last: a failure in the steps above leaves it in place, so the next run again
    // sees a start that was not proven.
    if (*marker) return os::delete_held_file(std::move(**marker));
    return {};
}

}  // namespace tarvo::conn::localdaemon
