#pragma once
// Held files: a file or folder opened once, without following links, and from then on used
// only through its open descriptor, re-identified before every use. The daemon installation
// works on its files this way so that it never trusts a path twice.
//
// A held folder comes with every folder above it up to "/" (the held chain), each opened on the
// one above by name. Only local disk file systems are accepted, hard-linked files and symbolic
// links are refused, renames stay inside the held folder and never replace an existing name,
// and deletion goes through the held descriptor.
//
// Linux: a held file keeps a descriptor of itself and one of the folder it was opened in.
// Identity is the file system's id (statfs f_fsid, which survives a reboot where st_dev may
// not; st_dev where the file system has none) and the inode number; the names are proved by
// st_dev and the inode. The system lets anyone with the right to the folder
// rename or replace a name while it is held, so every check also proves, in the held folder,
// that the name still leads to the held inode. Sharing is an advisory lock (flock) taken at
// opening: locks and proofs hold off only this program's own processes, never a process that
// ignores them; a proof is a check at one instant, not a guard over the time after it.
//
// Every call blocks on the calling thread; a held file may be used from one thread at a time.
// Failures are I/O errors whose kinds callers act on: not found, invalid data (a refused file),
// unsupported (a refused volume), already exists (a rename onto an existing name), would block
// (a lock held by another opener).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace tarvo::os {

// Which file an open descriptor names: the volume and the 128-bit file id (Linux: f_fsid, or
// st_dev where it is 0, and
// st_ino in the first 8 bytes of the index in this machine's byte order, then zeros).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> index{};
    bool operator==(const FileIdentity&) const = default;
};

// An owned descriptor, closed when dropped. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A file or folder held open. Move-only; dropping it closes its descriptors (and so releases
// its lock).
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(HeldFile&&) noexcept = default;
    HeldFile& operator=(HeldFile&&) noexcept = default;

    // The path it was opened by; the new path after a rename.
    const std::filesystem::path& path() const { return path_; }
    const FileIdentity& identity() const { return identity_; }
    // Whether a folder was expected and found at opening (else a regular file).
    bool directory() const { return directory_; }
    // Whether it was deleted through mark_held_for_delete; its descriptor stays usable.
    bool marked_for_delete() const { return marked_for_delete_; }
    int fd() const { return fd_.get(); }
    // The device number (st_dev) the name proofs compare.
    std::uint64_t device() const { return device_; }
    // The held folder the file was opened in; not valid for "/".
    int folder_fd() const { return folder_.get(); }

private:
    friend std::expected<HeldFile, IoError> hold_opened_file(UniqueFd file, UniqueFd folder,
                                                             const std::filesystem::path& path,
                                                             bool folder_expected);
    friend std::expected<void, IoError> rename_held_in_folder(
        HeldFile& held, const std::filesystem::path& new_path,
        std::span<const HeldFile> target_chain);
    friend std::expected<void, IoError> mark_held_for_delete(HeldFile& held);

    std::filesystem::path path_;
    UniqueFd fd_;
    UniqueFd folder_;
    FileIdentity identity_;
    std::uint64_t device_ = 0;
    bool directory_ = false;
    bool marked_for_delete_ = false;
};

// A folder with every folder above it: "/" first, the folder asked for last.
using HeldChain = std::vector<HeldFile>;

// How an opening shares the file with other held openers of this program. Reading only with
// read sharing takes a shared lock; an opening that may write or delete, or shares nothing,
// takes an exclusive one, as on Windows where write or delete access conflicts with every
// opener that shares reading only. A lock already taken the other way fails at once (would
// block: `is_lock_busy_error`), never waits.
enum class Sharing { read, none };
enum class Creation { open_existing, create_new, open_or_create };
struct HeldOpen {
    bool write = false;
    bool delete_access = false;
    Creation creation = Creation::open_existing;  // creation needs write
    bool folder = false;
    Sharing sharing = Sharing::read;
};

// Opens `path` as `how` says and holds it. The path must be absolute without "." or ".."
// ("provenance requires an absolute local path"); every folder on the way is opened on the one
// above without following links. Files are created 0600. A failure to open is "could not open
// pinned {path} ({failure})" of the failure's kind; a link or a thing of the wrong type where a
// folder or the file should be is refused as by hold_opened_file.
std::expected<HeldFile, IoError> open_held_with(const std::filesystem::path& path,
                                                const HeldOpen& how);

// Opens the single name `name` inside the held folder `folder` through its descriptor, never
// by path, as `how` says, after check_held_identity of the folder; the held file's path is the
// folder's path joined with the name. A name that is not one component is "provenance rename
// requires a simple file name, not a path or stream".
std::expected<HeldFile, IoError> open_held_at(const HeldFile& folder, std::string_view name,
                                              const HeldOpen& how);

// Whether `name` exists in the held folder, links not followed (a link counts as existing);
// every failure but not found is answered.
std::expected<bool, IoError> lookup_at(const HeldFile& folder, std::string_view name);

// open_held_with for reading (or, when `writable`, reading and writing, deleting too), the
// file created new when `create_new` (which needs `writable`), a folder when `folder`; read
// sharing.
std::expected<HeldFile, IoError> open_held(const std::filesystem::path& path, bool writable,
                                           bool create_new, bool folder);

// Holds a descriptor just opened as `path` on its folder `folder` (not valid for "/"): refuses a
// link or another type than expected ("provenance refuses a reparse point or unexpected file
// type"), a volume that is not a local disk (require_local_volume) and a file with more than
// one link ("provenance refuses a hard-linked file"). On a refusal the descriptors are closed.
std::expected<HeldFile, IoError> hold_opened_file(UniqueFd file, UniqueFd folder,
                                                  const std::filesystem::path& path,
                                                  bool folder_expected);

// A file opened for reading and deleting, shared for reading only, or none when it does not
// exist; every other failure is answered unchanged.
std::expected<std::optional<HeldFile>, IoError> open_held_if_exists(
    const std::filesystem::path& path);

// Holds `folder` with every folder above it. With `create`, a missing folder is made (0700; one
// made by someone else meanwhile is accepted). On a failure nothing stays held.
std::expected<HeldChain, IoError> hold_directory_chain(const std::filesystem::path& folder,
                                                       bool create);

// Success when the chain of `folder` can be held and passes check_held_chain, and also when it
// cannot be held because a folder of it does not exist; otherwise the failure. Nothing stays
// held.
std::expected<void, IoError> verify_held_folder_chain(const std::filesystem::path& folder);

// Before every use of a held file: the volume is still a local disk, the descriptor still names
// the recorded identity of the recorded kind, a file still has exactly one link, and its name in
// its held folder still leads to it; else "held provenance identity changed". A file deleted
// through mark_held_for_delete has no name and no link left: only its identity is checked.
std::expected<void, IoError> check_held_identity(const HeldFile& held);
// check_held_identity of each in order; the first failure.
std::expected<void, IoError> check_held_chain(std::span<const HeldFile> chain);

struct IdentityAndLinks {
    FileIdentity identity;
    std::uint64_t links = 0;
};
std::expected<IdentityAndLinks, IoError> read_file_identity(int fd);

// The descriptor's file system must be a local disk one: ext2/3/4, XFS, Btrfs or tmpfs. Network
// and unknown file systems are "provenance refuses a remote or unknown backing device", other
// local ones (FAT, exFAT, overlay, squashfs, ...) "provenance requires a local NTFS or ReFS
// volume"; both unsupported.
std::expected<void, IoError> require_local_volume(int fd);
// The rule of require_local_volume over a file system type (statfs's f_type).
std::expected<void, IoError> local_volume_rule(std::uint64_t filesystem_type);

// The whole content from offset 0; more than `limit` bytes is "provenance exceeds its size
// limit" (invalid data). The identity is not checked: callers check first.
std::expected<std::vector<unsigned char>, IoError> read_held_limited(const HeldFile& held,
                                                                     std::size_t limit);

// Writes every byte at the current offset, then flushes the file to disk. The identity is not
// checked.
std::expected<void, IoError> write_held_synced(const HeldFile& held,
                                               std::span<const unsigned char> bytes);

// Renames the held file to `new_path` in its own folder, which must be the last folder of
// `target_chain`; an existing name is never replaced. Afterwards the held file's path is
// `new_path`. Refusals: "target directory lease missing", "rename destination is not the held
// same-directory identity", and the failures of rename_by_handle inside "could not rename held
// {path} to {new path} ({failure})", of the failure's kind.
std::expected<void, IoError> rename_held_in_folder(HeldFile& held,
                                                   const std::filesystem::path& new_path,
                                                   std::span<const HeldFile> target_chain);

// Renames the held file from `current` to `new_path` within its held folder, never replacing
// an existing name, and flushes the folder. Both names must have the same parent ("provenance
// refuses cross-directory rename"); the new name must be a simple file name: not empty, no
// byte below 0x20, no "/", ":" or "\" ("provenance rename requires a simple file name, not a
// path or stream"). The old name must lead to the held file before and the new one after.
std::expected<void, IoError> rename_by_handle(const HeldFile& held,
                                              const std::filesystem::path& current,
                                              const std::filesystem::path& new_path);

// After check_held_identity, removes the held file's name; the descriptor stays usable and the
// file's content goes when its last descriptor closes.
std::expected<void, IoError> mark_held_for_delete(HeldFile& held);

// check_held_identity, mark_held_for_delete, then close: the first failure.
std::expected<void, IoError> delete_held_file(HeldFile held);

// A second descriptor of the held file, after check_held_identity.
std::expected<UniqueFd, IoError> duplicate_held_handle(const HeldFile& held);

// Success only when `path` provably does not exist (its metadata, links not followed, fails with
// not found); else "an image transaction is incomplete or uncertain" (other).
std::expected<void, IoError> require_transaction_absent(const std::filesystem::path& path);

// The names in the held folder ("." and ".." left out), read through a duplicate of its
// descriptor from the start; none when there are more than `limit`.
std::expected<std::optional<std::vector<std::string>>, IoError> list_held_folder(
    const HeldFile& folder, std::size_t limit);

// Opens the log `path` for appending, creating it 0600 when missing, on its folder (every
// folder on the way opened on the one above, links not followed) and holds it as
// hold_opened_file does: a link, a folder, a second hard link or an unsuitable file system at
// the name is refused. It takes no lock: a daemon started with it as its output would inherit
// one.
std::expected<HeldFile, IoError> open_log_for_append(const std::filesystem::path& path);

// Whether the failure is a lock held by another opener.
bool is_lock_busy_error(const IoError& error);

}  // namespace tarvo::os
