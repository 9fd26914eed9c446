#pragma once
// Finishing or undoing work an earlier run left in the daemon folder, from the folder's files
// alone. The install journal names the outgoing and the incoming generation member by member
// (identity, digest, size); after a crash the files decide whether the incoming generation was
// wholly published (roll forward) or not (roll back), and when they match neither the recovery
// stops with a text and changes nothing. Runs under the exclusive install lock its caller holds.
//
// Every file is opened through the held daemon folder, held, and re-checked before each action;
// deletions and renames go through the held descriptors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance_io.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::size_t kJournalReadLimit = 16'384;
inline constexpr std::size_t kFolderInventoryLimit = 4'096;

// `prefix` and two non-empty runs of decimal digits joined by "-".
bool is_stage_name(std::string_view name, std::string_view prefix);
// ".tarvo-stage-" so.
bool is_staging_stage_name(std::string_view name);

// `name` in the held folder opened for reading and deleting, shared for reading only, and
// held; none when it does not exist.
std::expected<std::optional<os::HeldFile>, os::IoError> open_held_in_if_exists(
    const os::HeldFile& folder, std::string_view name);

// Members in table order without repeats, no identity twice, lower-case 64-digit digests,
// sizes within the member's limit; "unknown generation member" or "invalid generation binding".
std::expected<void, os::IoError> validate_generation_binding(std::span<const JournalMember> binding);
// The journal's own checks, in order: schema and stage, list lengths, each member, the
// incoming set, identities across both lists.
std::expected<void, os::IoError> validate_install_journal(const Journal& journal);

// Whether the held file is still itself and has the record's identity, length and digest.
// At most the recorded size is read: a file that grew is a mismatch.
std::expected<bool, os::IoError> verify_held_against_record(const os::HeldFile& held,
                                                            const JournalMember& record);

// One member of the table: the live file, its backup ("old") and staged ("new") copies.
struct MemberSlot {
    std::string name;
    std::optional<os::HeldFile> live;
    std::optional<os::HeldFile> old_copy;
    std::optional<os::HeldFile> new_copy;
};

struct InstallRecoveryState {
    std::filesystem::path folder;
    std::optional<os::HeldFile> journal_scratch;
    std::optional<os::HeldFile> journal;
    Journal record;  // read from `journal` when it is held
    std::vector<MemberSlot> slots;
    bool committed = false;  // roll forward; else back
};

std::expected<InstallRecoveryState, os::IoError> recover_install_journal(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain);
std::expected<void, os::IoError> apply_install_recovery(InstallRecoveryState& state,
                                                        std::span<const os::HeldFile> chain);
// Deletes staged copies of other stages than `keep` (of every stage without one); backups and
// other names are never touched. More than 4,096 entries deletes nothing.
std::expected<void, os::IoError> prune_stale_new_copies(const std::filesystem::path& daemon_folder,
                                                        std::span<const os::HeldFile> chain,
                                                        std::optional<std::string_view> keep);

// Whether the state's live files are exactly `binding`, by identity and content.
std::expected<bool, os::IoError> live_generation_matches(const InstallRecoveryState& state,
                                                         std::span<const JournalMember> binding);
// The same for the files now in the held folder.
std::expected<bool, os::IoError> live_generation_equals_binding(
    std::span<const JournalMember> binding, const os::HeldFile& folder);

struct JournalBindings {
    std::span<const JournalMember> original;
    std::span<const JournalMember> incoming;
};
std::optional<JournalBindings> journal_bindings(const InstallRecoveryState& state);
bool bound_members_equal(std::span<const JournalMember> a, std::span<const JournalMember> b);

// The whole recovery, in order: the start marker's status, the install journal, a held marker
// with the original generation intact turns the decision back, the marker's scratch, the
// registration with the generation, and last the marker deleted. Any failure returns at once
// and leaves the files for the next run.
std::expected<void, os::IoError> recover_interrupted_transactions(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain,
    const FixedDaemonPaths& paths);

}  // namespace tarvo::conn::localdaemon
