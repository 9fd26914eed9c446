/*
 * Opens files and folders so that a path can be proved, again and again, to still name the very
 * object that was opened. Paths are walked from "/" one component at a time without following
 * links, and each opened object passes hold_opened_file, which checks type, volume and link count
 * and records the identity. A held object keeps its own descriptor and mostly one of the folder
 * above; renaming and deleting work on a name inside that folder. Those operations first run
 * check_held_identity, which compares the recorded identity with the descriptor and with what the
 * name leads to now. The locks are flock locks, so they bind only programs that take them too.
 */
#include "os/held_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarvo::os {
namespace {

constexpr std::string_view kAbsoluteLocalPath = "provenance requires an absolute local path";
constexpr std::string_view kUnexpectedType =
    "provenance refuses a reparse point or unexpected file type";
constexpr std::string_view kHardLinked = "provenance refuses a hard-linked file";
constexpr std::string_view kIdentityChanged = "held provenance identity changed";
constexpr std::string_view kRemoteOrUnknown =
    "provenance refuses a remote or unknown backing device";
// Given for a file system that is local but not in kPassingTypes. That table decides what passes
// here, not the names in this text.
constexpr std::string_view kNotNtfsOrRefs = "provenance requires a local NTFS or ReFS volume";
constexpr std::string_view kSizeLimit = "provenance exceeds its size limit";
constexpr std::string_view kLeaseMissing = "target directory lease missing";
constexpr std::string_view kNotSameDirectory =
    "rename destination is not the held same-directory identity";
constexpr std::string_view kCrossDirectory = "provenance refuses cross-directory rename";
constexpr std::string_view kNoFileName = "rename has no file name";
constexpr std::string_view kNotSimpleName =
    "provenance rename requires a simple file name, not a path or stream";
constexpr std::string_view kTransactionUncertain =
    "an image transaction is incomplete or uncertain";

// File system types (statfs f_type) this layer knows to be local. Only those of a local disk
// that keeps inode numbers, link counts and same-folder renames pass.
constexpr std::uint64_t kPassingTypes[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4 share it
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    TMPFS_MAGIC,
};
constexpr std::uint64_t kOtherLocalTypes[] = {
    MSDOS_SUPER_MAGIC,  // vfat
    0x2011BAB0,         // exfat
    OVERLAYFS_SUPER_MAGIC,
    SQUASHFS_MAGIC,
    ISOFS_SUPER_MAGIC,
    0x7366746E,  // ntfs3
    0x5346544E,  // ntfs through ntfs-3g's kernel driver
    F2FS_SUPER_MAGIC,
    RAMFS_MAGIC,
};

IoError invalid_data(std::string_view text) {
    return IoError(IoErrorKind::invalid_data, std::string(text));
}
IoError last_error() { return IoError::from_system(last_system_error()); }

// The same failure inside "{before}{its text}{after}", of its kind.
IoError wrapped(const IoError& error, const std::string& before, std::string_view after = ")") {
    // rephrased keeps the kind and the system error, so callers can still test a wrapped failure
    // for not_found or, through is_lock_busy_error, for a busy lock.
    return error.rephrased(before + error.text() + std::string(after));
}

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

// The path's components below "/": none may be "." or "..". Empty components (a doubled or a
// final "/") are left out.
std::expected<std::vector<std::string>, IoError> absolute_components(
    const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::unexpected(invalid_data(kAbsoluteLocalPath));
    std::vector<std::string> components;
    // "/a//b/" gives {"a", "b"}, and "/" gives an empty list, which callers must handle before
    // they ask for the last component. Refusing ".." here means that the walk can only go
    // downwards.
    for (const auto& part : path.relative_path()) {
        const std::string& name = part.native();
        if (name.empty()) continue;
        if (is_dot_name(name)) return std::unexpected(invalid_data(kAbsoluteLocalPath));
        components.push_back(name);
    }
    return components;
}

int open_root() { return ::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Opens `name` in `folder` as a folder, not following a link.
int open_folder_at(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A link where a folder or file should be (ELOOP), or a thing of another type (ENOTDIR,
// EISDIR): the refusal of a wrong file type, not a failure to open.
bool is_type_refusal(int code) { return code == ELOOP || code == ENOTDIR || code == EISDIR; }

// The failure of opening `path`: a wrong type is refused as such, anything else is
// "could not open pinned {path} ({failure})".
IoError open_failure(const std::filesystem::path& path, int code) {
    if (is_type_refusal(code)) return invalid_data(kUnexpectedType);
    return wrapped(IoError::from_system(system_error(code)),
                   "could not open pinned " + path.string() + " (");
}

// The volume of a file system: its f_fsid, which ext4 and btrfs derive from the file system's
// UUID and so keep across reboots, unlike st_dev; st_dev where the file system gives none.
std::uint64_t volume_of(const struct statfs& fs, const struct stat& st) {
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    // The words are made unsigned before they are widened, since a negative int would otherwise
    // spread its sign over the upper half. Words {1, 2} give 0x200000001.
    const std::uint64_t fsid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[0])) |
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[1]))
                                   << 32;
    return fsid != 0 ? fsid : static_cast<std::uint64_t>(st.st_dev);
}

FileIdentity identity_of(const struct stat& st, std::uint64_t volume) {
    FileIdentity identity;
    identity.volume = volume;
    const std::uint64_t inode = static_cast<std::uint64_t>(st.st_ino);
    // The inode number takes the first eight bytes of the index in the machine's own byte order;
    // inode_of reads them back the same way, so the two must change together.
    std::memcpy(identity.index.data(), &inode, sizeof inode);
    return identity;
}

// The descriptor's metadata and stored identity.
std::expected<std::pair<struct stat, FileIdentity>, IoError> stat_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return std::unexpected(last_error());
    return std::pair{st, identity_of(st, volume_of(fs, st))};
}

// Whether `name` in `folder` is, without following a link, the file on `device` with `inode`:
// a name is proved by st_dev and st_ino, which stay fixed while the file is held.
std::expected<bool, IoError> name_leads_to(int folder, const std::string& name,
                                           std::uint64_t device, std::uint64_t inode) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that is gone is an answer, not a failure: the caller learns that the name no
        // longer leads to the file. Other errors leave the question open and are passed on.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(last_error());
    }
    return static_cast<std::uint64_t>(st.st_dev) == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}
std::uint64_t inode_of(const FileIdentity& identity) {
    std::uint64_t inode = 0;
    std::memcpy(&inode, identity.index.data(), sizeof inode);
    return inode;
}

std::expected<void, IoError> take_lock(int fd, bool exclusive) {
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting. The lock
    // belongs to the open file description: duplicates of the descriptor share it, while a second
    // open of the same file competes with it, even within one process.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return std::unexpected(last_error());
    return {};
}

// Compares two parents component by component, byte for byte.
bool same_parent(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Dropping empty parts makes "/a/" equal to "/a". Nothing is resolved on disk, so two
    // spellings that reach one folder through a link count as different.
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            if (!part.native().empty()) out.push_back(part.native());
        }
        return out;
    };
    return parts(a) == parts(b);
}

// The parent of a path, a final "/" not counting as a component.
std::filesystem::path parent_of(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    // "/a/b/" has no file name, so it first becomes "/a/b" and then gives "/a", the same as
    // without the final slash. For "/" there is nothing to strip.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.parent_path();
}

std::expected<void, IoError> sync_folder(int folder) {
    // A rename or removal changes the folder, not the file, so it is the folder that must be
    // synced for the change to survive a crash.
    if (::fsync(folder) != 0) return std::unexpected(last_error());
    return {};
}

// Opens `name` in `folder` as `how` says and holds it as `path`.
std::expected<HeldFile, IoError> open_name_in(UniqueFd folder, const std::string& name,
                                              const std::filesystem::path& path,
                                              const HeldOpen& how) {
    // Writing, deleting or refusing to share each ask for the exclusive lock; other opens take the
    // shared one, so that readers can hold the same file side by side.
    const bool exclusive = how.write || how.delete_access || how.sharing == Sharing::none;
    int flags = O_NOFOLLOW | O_CLOEXEC;
    if (how.folder) {
        flags |= O_RDONLY | O_DIRECTORY;
    } else {
        // Not blocking keeps a FIFO or device put in the file's place from hanging the open; it
        // is refused by its type right after.
        flags |= (how.write ? O_RDWR : O_RDONLY) | O_NONBLOCK;
        // With O_EXCL a name that already exists, even as a link, fails with EEXIST, so create_new
        // cannot end up holding someone else's file.
        if (how.creation == Creation::create_new) flags |= O_CREAT | O_EXCL;
        if (how.creation == Creation::open_or_create) flags |= O_CREAT;
    }
    // The mode 0600 counts only when the open creates the file; an existing file keeps its
    // permissions. A link as the last component is refused by O_NOFOLLOW.
    UniqueFd file(::openat(folder.get(), name.c_str(), flags, 0600));
    if (!file.valid()) return std::unexpected(open_failure(path, errno));
    // Both descriptors move into the held object here. The type is proved before O_NONBLOCK is
    // taken off, so a FIFO or device never gets to the point where reading it could block.
    auto held = hold_opened_file(std::move(file), std::move(folder), path, how.folder);
    if (!held) return held;
    if (!how.folder) {
        const int status = ::fcntl(held->fd(), F_GETFL);
        // Only the one flag is cleared; the others are read first and written back, because
        // F_SETFL replaces the whole set.
        if (status < 0 || ::fcntl(held->fd(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            return std::unexpected(last_error());
        }
    }
    // On a busy lock the held object goes out of scope and closes its descriptors. The wrapped
    // error still carries EWOULDBLOCK.
    if (auto locked = take_lock(held->fd(), exclusive); !locked) {
        return std::unexpected(
            wrapped(locked.error(), "could not open pinned " + path.string() + " ("));
    }
    return held;
}

// A single name inside a folder: not empty, not "." or "..", no "/".
bool is_simple_name(std::string_view name) {
    return !name.empty() && !is_dot_name(name) && name.find('/') == std::string_view::npos;
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a move onto itself would close the descriptor that is meant to be kept.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

std::expected<void, IoError> local_volume_rule(std::uint64_t filesystem_type) {
    // Passing is by list, so a file system nobody has entered is refused. The second table changes
    // only the text of the refusal: vfat is told that it is the wrong kind of volume, NFS that it
    // is remote or unknown; both are unsupported.
    if (std::ranges::find(kPassingTypes, filesystem_type) != std::end(kPassingTypes)) return {};
    if (std::ranges::find(kOtherLocalTypes, filesystem_type) != std::end(kOtherLocalTypes)) {
        return std::unexpected(IoError(IoErrorKind::unsupported, std::string(kNotNtfsOrRefs)));
    }
    // Network file systems (NFS, CIFS, SMB, FUSE, 9P, ...) and every type not known here.
    return std::unexpected(IoError(IoErrorKind::unsupported, std::string(kRemoteOrUnknown)));
}

std::expected<void, IoError> require_local_volume(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return std::unexpected(last_error());
    return local_volume_rule(static_cast<std::uint64_t>(fs.f_type));
}

std::expected<IdentityAndLinks, IoError> read_file_identity(int fd) {
    auto read = stat_identity(fd);
    if (!read) return std::unexpected(read.error());
    // The link count comes from the same fstat as the identity, so the two describe one moment.
    return IdentityAndLinks{read->second, static_cast<std::uint64_t>(read->first.st_nlink)};
}

std::expected<HeldFile, IoError> hold_opened_file(UniqueFd file, UniqueFd folder,
                                                  const std::filesystem::path& path,
                                                  bool folder_expected) {
    auto read = stat_identity(file.get());
    if (!read) return std::unexpected(read.error());
    const struct stat& st = read->first;
    const bool is_folder = S_ISDIR(st.st_mode);
    // The caller's expectation must match exactly: a folder where a file is wanted fails, and so
    // does a file where a folder is wanted. Of the things that are not folders only regular files
    // pass, which shuts out FIFOs, sockets and devices.
    if (S_ISLNK(st.st_mode) || is_folder != folder_expected ||
        (!is_folder && !S_ISREG(st.st_mode))) {
        return std::unexpected(invalid_data(kUnexpectedType));
    }
    if (auto local = require_local_volume(file.get()); !local)
        return std::unexpected(local.error());
    // With a second link the content could be changed or kept alive through a name that is not
    // watched here. Zero links means the name was removed after the open. Folders are left out
    // because their count can depend on the subfolders they have.
    if (!is_folder && st.st_nlink != 1) return std::unexpected(invalid_data(kHardLinked));

    HeldFile held;
    held.path_ = path;
    held.fd_ = std::move(file);
    held.folder_ = std::move(folder);
    held.identity_ = read->second;
    // st_dev is kept beside the identity because names are proved with it: name_leads_to has only
    // a stat result to compare, while the volume in the identity may come from f_fsid.
    held.device_ = static_cast<std::uint64_t>(st.st_dev);
    held.directory_ = is_folder;
    return held;
}

std::expected<HeldFile, IoError> open_held_with(const std::filesystem::path& path,
                                                const HeldOpen& how) {
    auto components = absolute_components(path);
    if (!components) return std::unexpected(components.error());
    const bool exclusive = how.write || how.delete_access || how.sharing == Sharing::none;
    if (components->empty()) {
        // "/" itself: a folder without a folder above it.
        if (!how.folder) return std::unexpected(invalid_data(kUnexpectedType));
        UniqueFd root(open_root());
        if (!root.valid()) return std::unexpected(open_failure(path, errno));
        // The root gets no folder descriptor. check_held_identity therefore skips the proof of the
        // name for it, and mark_held_for_delete refuses it.
        auto held = hold_opened_file(std::move(root), UniqueFd(), path, true);
        if (!held) return held;
        if (auto locked = take_lock(held->fd(), exclusive); !locked) {
            return std::unexpected(
                wrapped(locked.error(), "could not open pinned " + path.string() + " ("));
        }
        return held;
    }

    // Every folder on the way is opened on the one above, never through a link.
    UniqueFd folder(open_root());
    if (!folder.valid()) return std::unexpected(open_failure(path, errno));
    // The loop stops before the last component: for "/a/b/c" it opens a and b, and open_name_in
    // then opens c. Assigning to folder closes the level above, so only the direct parent stays
    // open.
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        UniqueFd next(open_folder_at(folder.get(), (*components)[i]));
        if (!next.valid()) return std::unexpected(open_failure(path, errno));
        folder = std::move(next);
    }
    // The parent's volume is checked before the last component is opened, because that open may
    // create a file. hold_opened_file checks the opened object once more, as it may be the root of
    // another mount.
    if (auto local = require_local_volume(folder.get()); !local)
        return std::unexpected(local.error());

    return open_name_in(std::move(folder), components->back(), path, how);
}

std::expected<HeldFile, IoError> open_held_at(const HeldFile& folder, std::string_view name,
                                              const HeldOpen& how) {
    // A name with "/" in it would let openat walk through further folders, whose links O_NOFOLLOW
    // does not stop, since it guards the last component only.
    if (!folder.directory() || !is_simple_name(name))
        return std::unexpected(invalid_data(kNotSimpleName));
    if (auto checked = check_held_identity(folder); !checked)
        return std::unexpected(checked.error());
    // The new held object needs a folder descriptor of its own, so that it can outlive the one
    // passed in. The copy shares the folder's lock, which lasts until both are closed.
    UniqueFd copy(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return std::unexpected(last_error());
    return open_name_in(std::move(copy), std::string(name), folder.path() / name, how);
}

std::expected<bool, IoError> lookup_at(const HeldFile& folder, std::string_view name) {
    if (!folder.directory() || !is_simple_name(name))
        return std::unexpected(invalid_data(kNotSimpleName));
    struct stat st {};
    // Anything that bears the name counts as present, also a link that leads nowhere. The answer
    // holds for this moment only, so a caller that goes on to create the file still needs
    // Creation::create_new.
    if (::fstatat(folder.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT) return false;
    return std::unexpected(last_error());
}

std::expected<HeldFile, IoError> open_held(const std::filesystem::path& path, bool writable,
                                           bool create_new, bool folder) {
    HeldOpen how;
    // For a folder, writable and create_new have no effect. create_new without writable opens an
    // existing file. A writable file also asks for delete access; either of the two already leads
    // to the exclusive lock.
    how.write = writable && !folder;
    how.delete_access = writable && !folder;
    how.creation =
        writable && create_new && !folder ? Creation::create_new : Creation::open_existing;
    how.folder = folder;
    return open_held_with(path, how);
}

std::expected<std::optional<HeldFile>, IoError> open_held_if_exists(
    const std::filesystem::path& path) {
    HeldOpen how;
    // Delete access makes the lock exclusive although the file is opened for reading only, so the
    // caller can go on to rename or delete what it finds.
    how.delete_access = true;
    auto held = open_held_with(path, how);
    if (held) return std::optional<HeldFile>(std::move(*held));
    // A folder missing on the way ends here too and counts as "no such file". Links, wrong types
    // and busy locks stay errors.
    if (held.error().kind() == IoErrorKind::not_found) return std::optional<HeldFile>();
    return std::unexpected(held.error());
}

std::expected<HeldChain, IoError> hold_directory_chain(const std::filesystem::path& folder,
                                                       bool create) {
    auto components = absolute_components(folder);
    if (!components) return std::unexpected(components.error());

    HeldChain chain;
    // For "/a/b" the chain becomes "/", "/a", "/a/b", each with a shared lock, so several chains
    // can hold the same folders at once. A failure at any level returns without the chain and so
    // releases the levels already held; folders made on the way stay.
    std::filesystem::path so_far = "/";
    {
        UniqueFd root(open_root());
        if (!root.valid()) return std::unexpected(open_failure(so_far, errno));
        auto held = hold_opened_file(std::move(root), UniqueFd(), so_far, true);
        if (!held) return std::unexpected(held.error());
        if (auto locked = take_lock(held->fd(), false); !locked) {
            return std::unexpected(wrapped(locked.error(), "could not open pinned / ("));
        }
        chain.push_back(std::move(*held));
    }
    for (const std::string& name : *components) {
        so_far /= name;
        const int above = chain.back().fd();
        if (create) {
            struct stat st {};
            // The look without following a link only decides whether to create. Whatever stands at
            // the name is then opened and checked like any other level, so a link or a file found
            // here is refused below.
            if (::fstatat(above, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return std::unexpected(last_error());
                // A folder made by someone else meanwhile is as good as our own.
                if (::mkdirat(above, name.c_str(), 0700) != 0 && errno != EEXIST) {
                    return std::unexpected(last_error());
                }
            }
        }
        UniqueFd next(open_folder_at(above, name));
        if (!next.valid()) return std::unexpected(open_failure(so_far, errno));
        // Each level keeps a duplicate of the folder above it, through which check_held_identity
        // can prove its name. A level therefore stays usable even when the one above is dropped
        // from the chain.
        UniqueFd above_copy(::fcntl(above, F_DUPFD_CLOEXEC, 0));
        if (!above_copy.valid()) return std::unexpected(last_error());
        auto held = hold_opened_file(std::move(next), std::move(above_copy), so_far, true);
        if (!held) return std::unexpected(held.error());
        if (auto locked = take_lock(held->fd(), false); !locked) {
            return std::unexpected(
                wrapped(locked.error(), "could not open pinned " + so_far.string() + " ("));
        }
        chain.push_back(std::move(*held));
    }
    return chain;
}

std::expected<void, IoError> verify_held_folder_chain(const std::filesystem::path& folder) {
    auto chain = hold_directory_chain(folder, false);
    if (!chain) {
        // A folder that does not exist has nothing in it to distrust, so it passes. The chain is
        // released on return: the result describes this moment and keeps nothing from changing
        // afterwards.
        if (chain.error().kind() == IoErrorKind::not_found) return {};
        return std::unexpected(chain.error());
    }
    return check_held_chain(*chain);
}

std::expected<void, IoError> check_held_identity(const HeldFile& held) {
    if (auto local = require_local_volume(held.fd()); !local) return std::unexpected(local.error());
    auto read = stat_identity(held.fd());
    if (!read) return std::unexpected(read.error());
    const struct stat& st = read->first;
    const bool is_folder = S_ISDIR(st.st_mode);
    // A file in place has exactly one link: 2 would mean a further name, 0 that its name was
    // removed. After mark_held_for_delete the expectation turns round and only 0 is right.
    const bool links_ok =
        is_folder || (held.marked_for_delete() ? st.st_nlink == 0 : st.st_nlink == 1);
    if (read->second != held.identity() || static_cast<std::uint64_t>(st.st_dev) != held.device() ||
        is_folder != held.directory() || !links_ok) {
        return std::unexpected(invalid_data(kIdentityChanged));
    }
    // With the name removed on purpose, or with no folder above as for "/", there is no name left
    // to prove.
    if (held.marked_for_delete() || held.folder_fd() < 0) return {};
    // Anyone with the right to the folder may rename or replace the name meanwhile.
    auto leads = name_leads_to(held.folder_fd(), held.path().filename().native(), held.device(),
                               inode_of(held.identity()));
    if (!leads) return std::unexpected(leads.error());
    if (!*leads) return std::unexpected(invalid_data(kIdentityChanged));
    return {};
}

std::expected<void, IoError> check_held_chain(std::span<const HeldFile> chain) {
    for (const HeldFile& held : chain) {
        if (auto checked = check_held_identity(held); !checked) return checked;
    }
    return {};
}

std::expected<std::vector<unsigned char>, IoError> read_held_limited(const HeldFile& held,
                                                                     std::size_t limit) {
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    off_t offset = 0;
    while (true) {
        // pread reads from an explicit offset and leaves the descriptor's own position alone, so a
        // repeated read starts at the beginning again and does not move where write_held_synced
        // writes.
        const ssize_t got = ::pread(held.fd(), buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
        offset += got;
        // The check follows each block, so memory goes past the limit by at most one buffer. With
        // a limit of 100000 the first block leaves 65536 bytes and a second full one makes 131072,
        // which is refused; a file of exactly 100000 bytes passes. Counting what was read also
        // catches a file that grows meanwhile.
        if (bytes.size() > limit) return std::unexpected(invalid_data(kSizeLimit));
    }
}

std::expected<void, IoError> write_held_synced(const HeldFile& held,
                                               std::span<const unsigned char> bytes) {
    // Writing starts at the descriptor's current position, or at the end for one from
    // open_log_for_append, and does not shorten the file. write may take only part of the bytes,
    // hence the loop. Empty input writes nothing but still syncs.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(held.fd(), bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(held.fd()) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, IoError> rename_by_handle(const HeldFile& held,
                                              const std::filesystem::path& current,
                                              const std::filesystem::path& new_path) {
    // "/a/x" to "/a/y" passes, "/a/x" to "/a/b/y" does not. This compares only the texts of the
    // paths; the rename itself uses the folder descriptor for both names.
    if (!same_parent(parent_of(current), parent_of(new_path)))
        return std::unexpected(invalid_data(kCrossDirectory));
    const std::string name = new_path.filename().native();
    if (name.empty()) return std::unexpected(invalid_data(kNoFileName));
    // Control characters, ":" and "\" are refused as well, although Linux allows them in names.
    const bool simple = !is_dot_name(name) && std::ranges::none_of(name, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '/' || c == ':' || c == '\\';
    });
    if (!simple) return std::unexpected(invalid_data(kNotSimpleName));
    const std::string old_name = current.filename().native();
    if (held.folder_fd() < 0 || old_name.empty()) return std::unexpected(invalid_data(kNoFileName));

    const std::uint64_t inode = inode_of(held.identity());
    // Proves the old name right before the rename, so that a file put in its place is not moved.
    // The proof after the rename covers the short time between the two: it tells whether the file
    // that arrived under the new name is the held one.
    auto before = name_leads_to(held.folder_fd(), old_name, held.device(), inode);
    if (!before) return std::unexpected(before.error());
    if (!*before) return std::unexpected(invalid_data(kIdentityChanged));
    // Never replaces a name that exists: the system answers EEXIST.
    if (::renameat2(held.folder_fd(), old_name.c_str(), held.folder_fd(), name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return std::unexpected(last_error());
    }
    auto after = name_leads_to(held.folder_fd(), name, held.device(), inode);
    if (!after) return std::unexpected(after.error());
    if (!*after) return std::unexpected(invalid_data(kIdentityChanged));
    return sync_folder(held.folder_fd());
}

std::expected<void, IoError> rename_held_in_folder(HeldFile& held,
                                                   const std::filesystem::path& new_path,
                                                   std::span<const HeldFile> target_chain) {
    // The checks run from the file to the folder: the file is still itself, both paths lie in the
    // last folder of the chain, and that folder is still itself. The rename happens only after all
    // of them, so a refusal here changes nothing on disk.
    if (auto checked = check_held_identity(held); !checked) return checked;
    if (target_chain.empty()) return std::unexpected(invalid_data(kLeaseMissing));
    const HeldFile& target = target_chain.back();
    if (!same_parent(parent_of(new_path), target.path()) ||
        !same_parent(parent_of(held.path()), target.path())) {
        return std::unexpected(invalid_data(kNotSameDirectory));
    }
    if (auto checked = check_held_identity(target); !checked) return checked;
    // The folder the file was opened in must be that held folder itself.
    auto folder = read_file_identity(held.folder_fd());
    // Equal path texts do not prove equal folders, so the identities are compared too. A held
    // object without a folder descriptor also ends here, because reading its identity fails.
    if (!folder || folder->identity != target.identity())
        return std::unexpected(invalid_data(kNotSameDirectory));

    if (auto renamed = rename_by_handle(held, held.path(), new_path); !renamed) {
        return std::unexpected(wrapped(
            renamed.error(),
            "could not rename held " + held.path().string() + " to " + new_path.string() + " ("));
    }
    // check_held_identity looks up the file name of path_, so path_ must follow the rename or the
    // next check would report a changed identity.
    held.path_ = new_path;
    return {};
}

std::expected<void, IoError> mark_held_for_delete(HeldFile& held) {
    if (auto checked = check_held_identity(held); !checked) return checked;
    if (held.folder_fd() < 0) return std::unexpected(invalid_data(kUnexpectedType));
    const std::string name = held.path().filename().native();
    // AT_REMOVEDIR removes a folder only when it is empty. Just the name goes: the descriptor
    // stays open, and a file's content can still be read through it.
    if (::unlinkat(held.folder_fd(), name.c_str(), held.directory() ? AT_REMOVEDIR : 0) != 0) {
        return std::unexpected(last_error());
    }
    // Had the name been swapped between the proof and the removal, the held file would still
    // have its link.
    auto now = read_file_identity(held.fd());
    if (!now) return std::unexpected(now.error());
    if (!held.directory() && now->links != 0)
        return std::unexpected(invalid_data(kIdentityChanged));
    // From here on check_held_identity expects a file without links and no longer looks for its
    // name.
    held.marked_for_delete_ = true;
    return sync_folder(held.folder_fd());
}

// The held object is taken by value, so its descriptors and lock are released on return, and the
// system can free the content once nobody else has the file open.
std::expected<void, IoError> delete_held_file(HeldFile held) { return mark_held_for_delete(held); }

std::expected<UniqueFd, IoError> duplicate_held_handle(const HeldFile& held) {
    if (auto checked = check_held_identity(held); !checked) return std::unexpected(checked.error());
    // The caller owns the copy. It shares position, status flags and lock with the original, so
    // the lock stays taken until the copy is closed as well.
    UniqueFd copy(::fcntl(held.fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return std::unexpected(last_error());
    return copy;
}

std::expected<void, IoError> require_transaction_absent(const std::filesystem::path& path) {
    struct stat st {};
    // Only a clear "no such name" counts as absent. Any other failure, such as a folder that may
    // not be searched, is treated like a file that is there, because absence was not proved.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
    return std::unexpected(IoError(IoErrorKind::other, std::string(kTransactionUncertain)));
}

std::expected<HeldFile, IoError> open_log_for_append(const std::filesystem::path& path) {
    // Unlike the other opens this one takes no lock, so several writers can hold the same log;
    // O_APPEND puts each write at the end the file has at that moment. The descriptor is
    // write-only, so read_held_limited cannot read through it.
    auto components = absolute_components(path);
    if (!components) return std::unexpected(components.error());
    if (components->empty()) return std::unexpected(invalid_data(kUnexpectedType));
    UniqueFd folder(open_root());
    if (!folder.valid()) return std::unexpected(open_failure(path, errno));
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        UniqueFd next(open_folder_at(folder.get(), (*components)[i]));
        if (!next.valid()) return std::unexpected(open_failure(path, errno));
        folder = std::move(next);
    }
    // Not blocking keeps a FIFO at the name from hanging the open; its type refuses it next.
    UniqueFd file(::openat(folder.get(), components->back().c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                           0600));
    if (!file.valid()) return std::unexpected(open_failure(path, errno));
    auto held = hold_opened_file(std::move(file), std::move(folder), path, false);
    if (!held) return held;
    const int status = ::fcntl(held->fd(), F_GETFL);
    if (status < 0 || ::fcntl(held->fd(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    return held;
}

std::expected<std::optional<std::vector<std::string>>, IoError> list_held_folder(
    const HeldFile& folder, std::size_t limit) {
    if (auto checked = check_held_identity(folder); !checked)
        return std::unexpected(checked.error());
    // fdopendir takes over the descriptor it is given and closedir closes it. The copy keeps the
    // held folder's own descriptor open.
    const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(last_error());
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        // The error is taken before close, which may overwrite errno.
        const IoError error = last_error();
        ::close(copy);
        return std::unexpected(error);
    }
    // A duplicate shares the descriptor's position: an earlier listing may have moved it.
    ::rewinddir(listing);
    std::vector<std::string> names;
    std::optional<IoError> failure;
    bool over = false;
    while (true) {
        // readdir answers null both at the end and on failure; only errno tells them apart, so it
        // has to be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) failure = last_error();
            break;
        }
        const std::string_view name = entry->d_name;
        if (is_dot_name(name)) continue;
        // Tested before adding: with a limit of 2, two names are returned and a third one ends the
        // listing. "." and ".." are not counted.
        if (names.size() == limit) {
            over = true;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(listing);
    if (failure) return std::unexpected(*failure);
    // An empty optional means more names than the limit, as opposed to an empty list for an empty
    // folder. No partial list is returned.
    if (over) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(std::move(names));
}

bool is_lock_busy_error(const IoError& error) {
    // The system code is needed besides the kind, so that a would_block error built without a
    // system call is not taken for a busy lock.
    return error.kind() == IoErrorKind::would_block && error.system() &&
           error.system()->code == EWOULDBLOCK;
}

}  // namespace tarvo::os
