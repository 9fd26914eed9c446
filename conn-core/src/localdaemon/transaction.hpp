#pragma once
// One replacement of the installed daemon generation, as a transaction over held files in the
// daemon folder: prepare (take the install lock, finish earlier work, pin the live members,
// stage the new ones under fresh names, write the install journal), publish (outgoing members
// to backup names, staged ones to live names), prove the published image ready to start,
// then complete (delete the backups and the journal) or restore (delete the new files, move
// the backups back, delete the journal).
//
// Every name in the daemon folder is looked up and opened through the held folder's
// descriptor, never by path again: this system pins no folder of a held chain, so a path could
// lead elsewhere by the next use. Renames stay in the folder and never replace a name;
// deletions go through the held descriptor. The install journal is written once, at prepare;
// a transaction stopped half-way leaves it for recovery.
//
// One thread drives a transaction. The exclusive install lock serialises installers, updaters
// and starts of this program across processes for the transaction's whole life.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance_io.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kInstallLockName = ".tarvo-install.lock";
inline constexpr std::string_view kInstallJournalName = ".tarvo-install.journal";
inline constexpr std::string_view kInstallJournalNewName = ".tarvo-install.journal.new";

// Read limits of the members: the image 256 MiB, every other member 16 KiB.
inline constexpr std::size_t kImageReadLimit = 268'435'456;
inline constexpr std::size_t kMemberReadLimit = 16'384;
std::size_t member_read_limit(std::string_view name);

// The program's own refusals: I/O errors of kind other with a fixed text.
os::IoError install_refusal(std::string text);

// How members, journals and launchers are opened: for reading and deleting, shared for reading
// only; or created new for writing, the same sharing.
os::HeldOpen reading_with_delete();
os::HeldOpen creating_new();
std::span<const unsigned char> bytes_of(std::string_view text);

// A download that passed verification: the image, its signature text and, for a signed
// release, its provenance (none: raw).
struct VerifiedDownload {
    std::span<const unsigned char> image;
    std::string_view signature;
    std::optional<SignedProvenance> provenance;
};

// One outgoing or incoming member file.
struct TransactionMember {
    std::string name;
    std::optional<std::string> sha256;  // absent only in a broken record
    std::uint64_t size = 0;
    std::optional<os::HeldFile> held;  // absent while a step owns it or once deleted
    os::FileIdentity pinned;           // read when first opened or created; never changes
    bool moved = false;                // outgoing: under its backup name; incoming: published
};

struct DaemonTransaction {
    std::filesystem::path folder;
    std::filesystem::path stage;  // the folder joined with the stage name
    os::HeldChain chain;          // "/" first, the daemon folder last
    os::HeldFile install_lock;
    std::vector<TransactionMember> outgoing;
    std::vector<TransactionMember> incoming;
    std::optional<os::HeldFile> journal;
    bool settled = false;
    bool pruning_began = false;
    bool ready = false;

    DaemonTransaction() = default;
    // The source is left settled and empty: dropping it does nothing.
    DaemonTransaction(DaemonTransaction&& other) noexcept;
    DaemonTransaction& operator=(DaemonTransaction&&) = delete;
    // Not settled and nothing moved: restores (the staged copies and the journal go), its
    // failure ignored. Anything moved: left as it is, with its journal, for recovery. Every
    // handle closes, which releases the install lock.
    ~DaemonTransaction();

    const os::HeldFile& folder_held() const { return chain.back(); }
};

// "{stage}.{kind}-{member}": kind "new" names a staged copy, "old" a backup.
std::filesystem::path stage_copy_path(const std::filesystem::path& stage, std::string_view kind,
                                      std::string_view member);

// The install journal of a staging: schema 1, the stage path's last component as its stage, the
// outgoing and the incoming members.
Journal make_install_journal(const std::filesystem::path& stage,
                             std::span<const JournalMember> original,
                             std::span<const JournalMember> incoming);

// The transaction's outgoing and incoming members as the registration journal binds them.
struct BoundGenerations {
    std::vector<JournalMember> old_generation;
    std::vector<JournalMember> new_generation;
};
BoundGenerations bound_members_of(const DaemonTransaction& transaction);

std::expected<DaemonTransaction, ImageError> prepare_transaction(const FixedDaemonPaths& paths,
                                                                 const VerifiedDownload& download);
std::expected<void, os::IoError> publish_transaction(DaemonTransaction& transaction);
std::expected<void, ImageError> publish_transaction_mapped(DaemonTransaction& transaction);
std::expected<void, os::IoError> prepare_published_start(DaemonTransaction& transaction);
// Ready and not settled, `image` the daemon folder's image component by component, and every
// held file of the transaction still itself.
std::expected<void, os::IoError> check_published_startup_lease(const DaemonTransaction& transaction,
                                                               const std::filesystem::path& image);
std::expected<void, os::IoError> complete_transaction(DaemonTransaction& transaction);
std::expected<void, os::IoError> restore_transaction(DaemonTransaction& transaction);
std::expected<void, ImageError> complete_and_release_transaction(DaemonTransaction transaction);
std::expected<void, ImageError> restore_and_release_transaction(DaemonTransaction transaction);

// Whether two paths have the same components, byte for byte (a doubled separator is no
// component).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarvo::conn::localdaemon
