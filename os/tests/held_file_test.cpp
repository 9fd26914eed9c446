// Held files on real files in a temporary folder: opening without links, the identity and name
// proofs, renames inside the held folder, deletion through the descriptor, the volume rule and
// the advisory locks between processes.
#include "os/held_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "os/folders.hpp"

namespace fs = std::filesystem;
namespace os = tarvo::os;

namespace {

// The tests compare whole error texts, so a change of wording in the library must be made here
// too.
const std::string kUnexpectedType = "provenance refuses a reparse point or unexpected file type";
const std::string kIdentityChanged = "held provenance identity changed";

// Gives each test a new temporary folder and removes it afterwards, so the links, renames and
// locks of one test cannot meet those of another.
class HeldFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarvo-held-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
        // string's own writable buffer and root_ is set only after it succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form does not throw for file system errors, so a failed removal does not
        // fail a test that has passed.
        fs::remove_all(root_, ignored);
    }
    // Writes a file below root_, making its parent folders first, and returns the full path. An
    // existing file is truncated.
    fs::path file(const fs::path& relative, const std::string& content = "x") {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path root_;
};

// Runs `work` in a forked child and answers its exit status (0 when `work` answered true).
int in_child(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    // _exit leaves without running exit handlers or returning into the test, so the child cannot
    // run TearDown and remove the folder the parent still uses.
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so 255 stands for it and cannot be taken for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The volume a held file should carry: the file system's f_fsid, st_dev when it is 0.
std::uint64_t fsid_volume(const fs::path& path, const struct stat& st) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return 0;
    unsigned int words[2];
    std::memcpy(words, &info.f_fsid, sizeof words);
    // The first word is the low half: words 1 and 2 give 0x200000001. The cast comes before the
    // shift, because shifting a 32-bit value by 32 is undefined.
    const std::uint64_t fsid = words[0] | static_cast<std::uint64_t>(words[1]) << 32;
    return fsid != 0 ? fsid : static_cast<std::uint64_t>(st.st_dev);
}

// Reads the whole file. A file that cannot be opened also gives an empty string, so tests compare
// against text that is not empty.
std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(HeldFiles, OpensHoldsAndIdentifies) {
    const fs::path path = file("a/b/tarvod", "image");
    // All three flags false opens an existing regular file. Other tests set the first to write and
    // the second as well to create a file that must not exist yet.
    auto held = os::open_held(path, false, false, false);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(held->path(), path);
    EXPECT_FALSE(held->directory());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The two numbers are separate: the volume is the file system id, with st_dev only as its
    // fallback, while device() is st_dev itself.
    EXPECT_EQ(held->identity().volume, fsid_volume(path, st));
    EXPECT_EQ(held->device(), static_cast<std::uint64_t>(st.st_dev));
    std::uint64_t inode = 0;
    // The index has 16 bytes: the first eight hold the inode number in native byte order, and the
    // loop below expects zeros in bytes 8 to 15.
    std::memcpy(&inode, held->identity().index.data(), 8);
    EXPECT_EQ(inode, static_cast<std::uint64_t>(st.st_ino));
    for (std::size_t i = 8; i < 16; ++i) EXPECT_EQ(held->identity().index[i], 0);
    EXPECT_TRUE(os::check_held_identity(*held));

    auto chain = os::hold_directory_chain(root_ / "a" / "b", false);
    ASSERT_TRUE(chain) << chain.error().text();
    // The chain holds one entry for each folder from "/" down to the one asked for, so "/", a and
    // b already make three, before the temporary folders between them.
    ASSERT_GE(chain->size(), 3u);
    EXPECT_EQ(chain->front().path(), fs::path("/"));
    EXPECT_EQ(chain->back().path(), root_ / "a" / "b");
    for (const auto& folder : *chain) EXPECT_TRUE(folder.directory());
    EXPECT_TRUE(os::check_held_chain(*chain));
}

// Every refusal of an opening, each with its text and kind.
TEST_F(HeldFiles, RefusedOpenings) {
    const fs::path real = file("real/a/b/tarvod");
    // This file makes the "." and ".." paths below lead to a real regular file, so their refusal
    // comes from the spelling of the path and not from a missing target.
    file("elsewhere/tarvod");
    struct Case {
        std::string name;
        std::function<fs::path()> arrange;  // answers the path to open as a file
        std::string text;
        os::IoErrorKind kind;
    };
    // Each arrange step runs just before its opening and uses folders of its own. The chain checks
    // after the loop reuse l1, l2 and f, so those cases must have run first.
    const Case cases[] = {
        {"link in place of the first folder",
         [&] {
             // Followed normally, l1/b/tarvod would reach the regular file in real/a/b. The
             // refusal therefore shows that links are noticed in the middle of a path as well as
             // at its end.
             fs::create_directory_symlink(root_ / "real" / "a", root_ / "l1");
             return root_ / "l1" / "b" / "tarvod";
         },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"link in place of the last folder",
         [&] {
             fs::create_directories(root_ / "l2");
             fs::create_directory_symlink(root_ / "real" / "a" / "b", root_ / "l2" / "b");
             return root_ / "l2" / "b" / "tarvod";
         },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"link in place of the file",
         [&] {
             fs::create_directories(root_ / "l3");
             fs::create_symlink(real, root_ / "l3" / "tarvod");
             return root_ / "l3" / "tarvod";
         },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"a file where a folder should be", [&] { return file("f/plain") / "tarvod"; },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"a folder where the file should be",
         [&] {
             fs::create_directories(root_ / "d" / "tarvod");
             return root_ / "d" / "tarvod";
         },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"a FIFO where the file should be",
         [&] {
             // A plain blocking open of a FIFO for reading waits until a writer appears. No writer
             // comes here, so the case also fails, by hanging, if the opening blocks before it
             // checks the type.
             fs::create_directories(root_ / "p");
             ::mkfifo((root_ / "p" / "tarvod").c_str(), 0600);
             return root_ / "p" / "tarvod";
         },
         kUnexpectedType, os::IoErrorKind::invalid_data},
        {"a second hard link",
         [&] {
             // Both names lead to one inode with a link count of 2. The file is refused even when
             // opened by its first name.
             const fs::path linked = file("h/tarvod");
             fs::create_hard_link(linked, root_ / "h" / "second");
             return linked;
         },
         "provenance refuses a hard-linked file", os::IoErrorKind::invalid_data},
        {"a relative path", [] { return fs::path("tmp/tarvod"); },
         "provenance requires an absolute local path", os::IoErrorKind::invalid_data},
        {"a path through \"..\"", [&] { return root_ / "real" / ".." / "elsewhere" / "tarvod"; },
         "provenance requires an absolute local path", os::IoErrorKind::invalid_data},
        {"a path through \".\"", [&] { return root_ / "." / "elsewhere" / "tarvod"; },
         "provenance requires an absolute local path", os::IoErrorKind::invalid_data},
        {"a missing file",
         [&] {
             // Only the folder is made, so the last step fails with not_found. The text carries
             // the full path and the system's reason, unlike the fixed texts above.
             fs::create_directories(root_ / "m");
             return root_ / "m" / "tarvod";
         },
         "could not open pinned " + (root_ / "m" / "tarvod").string() +
             " (No such file or directory)",
         os::IoErrorKind::not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.arrange();
        auto held = os::open_held(path, false, false, false);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().text(), c.text);
        EXPECT_EQ(held.error().kind(), c.kind);
    }

    // The same links refuse a folder chain.
    auto chain = os::hold_directory_chain(root_ / "l1" / "b", false);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().text(), kUnexpectedType);
    // Permission to create missing folders does not change the answer: the link at l2/b is
    // refused, neither followed nor replaced.
    chain = os::hold_directory_chain(root_ / "l2" / "b", true);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().text(), kUnexpectedType);
    chain = os::hold_directory_chain(root_ / "f" / "plain", false);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().text(), kUnexpectedType);
    chain = os::hold_directory_chain(fs::path("relative/folder"), false);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().text(), "provenance requires an absolute local path");
}

TEST_F(HeldFiles, ChainsCreateMissingFoldersPrivately) {
    const fs::path folder = root_ / "tarvo" / "bin";
    // Verifying accepts a missing chain, while holding it without the create flag below reports
    // not_found.
    EXPECT_TRUE(os::verify_held_folder_chain(folder));  // missing: nothing to refuse
    auto missing = os::hold_directory_chain(folder, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), os::IoErrorKind::not_found);

    ::umask(022);
    // With umask 022, folders made with the usual mode 0777 would come out as 0755. Finding 0700
    // below shows that the private mode does not depend on the caller's umask.
    auto chain = os::hold_directory_chain(folder, true);
    ASSERT_TRUE(chain) << chain.error().text();
    EXPECT_EQ(chain->back().path(), folder);
    for (const fs::path& made : {root_ / "tarvo", folder}) {
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(os::verify_held_folder_chain(folder));

    // A folder of the chain moved away and put back as another one is noticed.
    fs::rename(root_ / "tarvo", root_ / "moved");
    // The path is valid again but leads to new inodes. The old folders still exist under "moved",
    // so their inode numbers cannot have been reused and the comparison must see a difference.
    fs::create_directories(folder);
    auto changed = os::check_held_chain(*chain);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), kIdentityChanged);
}

TEST_F(HeldFiles, CreatedNewPrivateAndWrittenSynced) {
    // Creating bin/old serves only to make the bin folder; the pending file itself must not exist
    // yet, because it is opened as new.
    const fs::path path = file("bin/old").parent_path() / ".tarvo-start.pending.new";
    ::umask(022);
    auto held = os::open_held(path, true, true, false);
    ASSERT_TRUE(held) << held.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The usual 0666 under umask 022 would give 0644, so 0600 has to come from the mode the
    // opening sets.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = "{\"schema\":1}\n";
    ASSERT_TRUE(os::write_held_synced(
        *held, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}));
    EXPECT_EQ(content_of(path), text);

    // The name is taken now, so creating it again fails with already_exists instead of opening or
    // truncating the first file.
    auto again = os::open_held(path, true, true, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), os::IoErrorKind::already_exists);
    EXPECT_EQ(again.error().text(), "could not open pinned " + path.string() + " (File exists)");
}

TEST_F(HeldFiles, LinksAndNamesChangedWhileHeld) {
    // Each change leaves the held descriptor open and valid. What it breaks is the link between
    // that descriptor and its name, or the rule that a file has one name.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;  // done by another process
    };
    const Case cases[] = {
        {"a second hard link",
         [](const fs::path& p) { fs::create_hard_link(p, p.parent_path() / "second"); }},
        {"renamed away", [](const fs::path& p) { fs::rename(p, p.parent_path() / "away"); }},
        {"swapped for another file",
         [](const fs::path& p) {
             // The rename puts the other file over the name in one step. The path still opens as a
             // regular file, but with a different inode.
             std::ofstream(p.parent_path() / "other") << "other";
             fs::rename(p.parent_path() / "other", p);
         }},
        {"name replaced by a link to it",
         [](const fs::path& p) {
             // Following the new link would reach the held inode again, so the check has to look
             // at the name itself and not at what it resolves to.
             fs::rename(p, p.parent_path() / "real");
             fs::create_symlink(p.parent_path() / "real", p);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own folder, case0 to case3, so leftovers such as
        // "second" or "away" do not collide.
        const fs::path path = file("case" + std::to_string(n++) + "/tarvod");
        auto held = os::open_held(path, false, false, false);
        ASSERT_TRUE(held) << held.error().text();
        // Passing before the change shows that the failure afterwards comes from the change alone.
        ASSERT_TRUE(os::check_held_identity(*held));
        ASSERT_EQ(in_child([&] {
                      c.change(path);
                      return true;
                  }),
                  0);
        auto checked = os::check_held_identity(*held);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), kIdentityChanged);
        EXPECT_EQ(checked.error().kind(), os::IoErrorKind::invalid_data);
        // Deletion makes the same proof first, so it does not remove whatever now stands under the
        // name. The handle is moved in and must not be used afterwards.
        auto deleted = os::delete_held_file(std::move(*held));
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().text(), kIdentityChanged);
    }
}

TEST_F(HeldFiles, RenamesStayInTheFolderAndReplaceNothing) {
    const fs::path folder = root_ / "bin";
    const fs::path staged = file("bin/.tarvo-start.pending.new", "new");
    const fs::path existing = file("bin/existing", "old");
    auto chain = os::hold_directory_chain(folder, false);
    ASSERT_TRUE(chain);
    // Renaming starts from an existing file opened for writing, without the create flag.
    auto held = os::open_held(staged, true, false, false);
    ASSERT_TRUE(held);

    // Tries a rename that must fail and returns its error. If it succeeds, the placeholder with an
    // empty text makes the caller's comparisons fail too, without reading an error that does not
    // exist.
    auto failure = [&](const fs::path& to) {
        auto renamed = os::rename_held_in_folder(*held, to, *chain);
        EXPECT_FALSE(renamed);
        return renamed ? os::IoError(os::IoErrorKind::other, "") : renamed.error();
    };
    const std::string prefix = "could not rename held " + staged.string() + " to ";

    // A plain rename would silently replace the destination. Here both files must keep their
    // contents: "old" at the destination and "new" at the source.
    auto onto = failure(existing);
    EXPECT_EQ(onto.kind(), os::IoErrorKind::already_exists);
    EXPECT_EQ(onto.text(), prefix + existing.string() + " (File exists)");
    EXPECT_EQ(content_of(existing), "old");
    EXPECT_EQ(content_of(staged), "new");

    // Apart from "..", Linux would accept each of these as a file name, so the refusal is the
    // library's own rule: no colon, backslash or control character.
    for (const std::string& name :
         std::vector<std::string>{"a:stream", "back\\slash", "bell\x07", "tab\t", ".."}) {
        SCOPED_TRACE(name);
        auto refused = failure(folder / name);
        EXPECT_EQ(refused.kind(), os::IoErrorKind::invalid_data);
        EXPECT_EQ(refused.text(),
                  prefix + (folder / name).string() +
                      " (provenance rename requires a simple file name, not a path or stream)");
    }
    // The name is simple but its parent is root_, not the held bin folder, so this is refused by
    // the folder check and not by the name check.
    EXPECT_EQ(failure(root_ / "elsewhere").text(),
              "rename destination is not the held same-directory identity");
    // An empty chain offers no held folder to rename in, which is an error of its own even though
    // the destination is a good one.
    auto no_lease = os::rename_held_in_folder(*held, folder / "x", {});
    ASSERT_FALSE(no_lease);
    EXPECT_EQ(no_lease.error().text(), "target directory lease missing");
    auto cross = os::rename_by_handle(*held, staged, root_ / "x");
    ASSERT_FALSE(cross);
    EXPECT_EQ(cross.error().text(), "provenance refuses cross-directory rename");
    // None of the refused attempts may alter the recorded path, because later identity checks look
    // the file up by it.
    EXPECT_EQ(held->path(), staged);

    const fs::path placed = folder / ".tarvo-start.pending";
    ASSERT_TRUE(os::rename_held_in_folder(*held, placed, *chain));
    // Success moves the recorded path along with the file. With the old path still recorded, the
    // identity check below would look for a name that is gone.
    EXPECT_EQ(held->path(), placed);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(content_of(placed), "new");
    EXPECT_TRUE(os::check_held_identity(*held));
}

TEST_F(HeldFiles, DeletionThroughTheDescriptor) {
    const fs::path path = file("bin/tarvod.old", "kept open");
    auto found = os::open_held_if_exists(path);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    // Marking removes the name at once, while the open descriptor keeps the inode and its data
    // alive. So the path is gone, yet the identity check passes and the nine bytes can still be
    // read.
    ASSERT_TRUE(os::mark_held_for_delete(**found));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE((*found)->marked_for_delete());
    EXPECT_TRUE(os::check_held_identity(**found));
    auto bytes = os::read_held_limited(**found, 100);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "kept open");

    // A missing file is a success holding an empty optional, so callers must test both layers: the
    // result for errors and the optional for presence.
    auto gone = os::open_held_if_exists(path);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());

    const fs::path second = file("bin/marker");
    auto held = os::open_held_if_exists(second);
    ASSERT_TRUE(held && held->has_value());
    ASSERT_TRUE(os::delete_held_file(std::move(**held)));
    EXPECT_FALSE(fs::exists(second));

    EXPECT_TRUE(os::require_transaction_absent(path));
    // Anything at the path counts as present, a folder as much as a file. The kind is other, which
    // sets it apart from the invalid_data refusals.
    for (const fs::path& there : {root_ / "bin", file("bin/present")}) {
        auto absent = os::require_transaction_absent(there);
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error().text(), "an image transaction is incomplete or uncertain");
        EXPECT_EQ(absent.error().kind(), os::IoErrorKind::other);
    }
}

TEST_F(HeldFiles, ReadsUpToTheLimit) {
    // The sizes cover an empty file, 16384 bytes and a larger one that is not a multiple of it, so
    // a read done in several pieces must still count its total correctly.
    for (std::size_t size : {std::size_t{0}, std::size_t{16384}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        const fs::path path = file("limit" + std::to_string(size), std::string(size, 'a'));
        auto held = os::open_held(path, false, false, false);
        ASSERT_TRUE(held);
        // The limit is inclusive: 16384 bytes pass with a limit of 16384 and are refused with
        // 16383. An oversized file gives an error, not a shortened result.
        auto exact = os::read_held_limited(*held, size);
        ASSERT_TRUE(exact);
        EXPECT_EQ(exact->size(), size);
        // For size 0, size - 1 would wrap round to the largest size_t and the read would succeed.
        if (size == 0) continue;
        auto over = os::read_held_limited(*held, size - 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().text(), "provenance exceeds its size limit");
        EXPECT_EQ(over.error().kind(), os::IoErrorKind::invalid_data);
    }
}

TEST(HeldVolumes, FileSystemRule) {
    const std::string remote = "provenance refuses a remote or unknown backing device";
    const std::string other_local = "provenance requires a local NTFS or ReFS volume";
    // There are three outcomes: accepted, refused as remote or unknown, and refused as local but
    // unsuitable. Both refusals have the kind unsupported, so only the text tells them apart.
    struct Case {
        const char* name;
        std::uint64_t type;
        std::string refusal;  // empty: passes
    };
    const Case cases[] = {
        {"ext4", EXT4_SUPER_MAGIC, ""},
        {"xfs", XFS_SUPER_MAGIC, ""},
        {"btrfs", BTRFS_SUPER_MAGIC, ""},
        {"tmpfs", TMPFS_MAGIC, ""},
        {"nfs", NFS_SUPER_MAGIC, remote},
        {"cifs", 0xFF534D42, remote},
        {"smb2", 0xFE534D42, remote},
        {"fuse", 0x65735546, remote},
        {"9p", V9FS_MAGIC, remote},
        {"unknown", 0x12345678, remote},
        {"vfat", MSDOS_SUPER_MAGIC, other_local},
        {"exfat", 0x2011BAB0, other_local},
        {"overlay", OVERLAYFS_SUPER_MAGIC, other_local},
        {"squashfs", SQUASHFS_MAGIC, other_local},
    };
    // A type that is not recognised falls on the refusing side, as the "unknown" row shows, so a
    // new file system has to be allowed explicitly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = os::local_volume_rule(c.type);
        if (c.refusal.empty()) {
            EXPECT_TRUE(rule);
        } else {
            ASSERT_FALSE(rule);
            EXPECT_EQ(rule.error().text(), c.refusal);
            EXPECT_EQ(rule.error().kind(), os::IoErrorKind::unsupported);
        }
    }

    // The real file systems here: /proc is no disk, the temporary folder is one.
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    // The result is kept and the descriptor closed before the ASSERT, which would otherwise return
    // early and leak it.
    auto refused = os::require_local_volume(proc);
    ::close(proc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), remote);
    // /proc/self is itself a link. Expecting the volume's text and not the link's means the file
    // system is judged before that last name is.
    auto refused_chain = os::hold_directory_chain("/proc/self", false);
    ASSERT_FALSE(refused_chain);
    EXPECT_EQ(refused_chain.error().text(), remote);
    const int temp = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(temp, 0);
    // This needs a temporary folder on an accepted file system. By the table above, one on overlay
    // would be refused.
    EXPECT_TRUE(os::require_local_volume(temp));
    ::close(temp);
}

// A child process holds the file in one mode while this one asks for the other.
TEST_F(HeldFiles, LocksAgainstAnotherProcess) {
    const fs::path path = file("bin/.tarvo-install.lock");
    os::HeldOpen shared;  // read sharing
    os::HeldOpen exclusive;
    exclusive.write = true;
    exclusive.sharing = os::Sharing::none;
    struct Case {
        const char* name;
        os::HeldOpen child;
        os::HeldOpen ours;
        bool busy;
    };
    const Case cases[] = {
        {"exclusive against shared", exclusive, shared, true},
        {"shared against exclusive", shared, exclusive, true},
        {"exclusive against exclusive", exclusive, exclusive, true},
        {"shared against shared", shared, shared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pipes keep the processes in step: the child reports on `holding` that it has the
        // lock, and waits on `release` until the parent has finished its attempt.
        int holding[2], release[2];
        ASSERT_EQ(::pipe(holding), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(release[1]);
            // The child closed its own copy of the release write end first. With that copy open,
            // its read below would never see the end of the pipe and it would wait forever.
            auto held = os::open_held_with(path, c.child);
            const char told = held ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(holding[1], &told, 1);
            char c2;
            [[maybe_unused]] auto r = ::read(release[0], &c2, 1);
            ::_exit(0);
        }
        char told = 0;
        // This blocks until the child has answered, so the parent's attempt cannot come before the
        // child's lock. A 'y' means the child really holds the file.
        ASSERT_EQ(::read(holding[0], &told, 1), 1);
        ASSERT_EQ(told, 'y');
        {
            // The inner block ends our handle before the last check of the loop, which asks for an
            // exclusive lock that our own shared one would block.
            auto ours = os::open_held_with(path, c.ours);
            if (c.busy) {
                ASSERT_FALSE(ours);
                EXPECT_TRUE(os::is_lock_busy_error(ours.error()));
                // rfind with position 0 tests only the start of the text, so the system's reason
                // after the bracket is left open.
                EXPECT_EQ(
                    ours.error().text().rfind("could not open pinned " + path.string() + " (", 0),
                    0u);
            } else {
                EXPECT_TRUE(ours);
            }
        }
        ::close(release[1]);
        // Closing the release end above wakes the child. Waiting for its exit makes sure its
        // descriptor, and the lock with it, is gone before the file is opened again.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(holding[0]);
        ::close(holding[1]);
        ::close(release[0]);
        // The lock went with the child.
        EXPECT_TRUE(os::open_held_with(path, exclusive));
    }
    // The would_block kind alone is not enough: the error must have come from a lock attempt.
    EXPECT_FALSE(os::is_lock_busy_error(os::IoError(os::IoErrorKind::would_block, "not a lock")));
}

TEST(KnownFolders, PathsAndRefusals) {
    ::setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
    ::setenv("XDG_CONFIG_HOME", "/home/u/.config", 1);
    // The second argument is only a label for error texts, as the two refusals below show; the
    // enum value selects the folder.
    auto local =
        os::known_folder_path(os::KnownFolder::local_app_data, "installed Windows daemon folder");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, fs::path("/home/u/.local/share"));
    auto startup = os::known_folder_path(os::KnownFolder::startup, "Windows Startup folder");
    ASSERT_TRUE(startup);
    EXPECT_EQ(*startup, fs::path("/home/u/.config/autostart"));

    ::setenv("XDG_DATA_HOME", ("/" + std::string(32767, 'a')).c_str(), 1);
    // The slash and 32767 letters make 32768 characters, which is over the limit. The path is
    // refused, not shortened.
    auto long_path =
        os::known_folder_path(os::KnownFolder::local_app_data, "installed Windows daemon folder");
    ASSERT_FALSE(long_path);
    EXPECT_EQ(long_path.error(),
              "installed Windows daemon folder is empty or exceeds its size limit");

    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes.
    const std::string saved = home ? home : "";
    ::unsetenv("HOME");
    // With neither XDG_DATA_HOME nor HOME set there is nothing to build the path from, and the
    // answer is an error instead of a guessed folder.
    auto unknown =
        os::known_folder_path(os::KnownFolder::local_app_data, "installed Windows daemon folder");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "could not resolve the installed Windows daemon folder");
    // HOME belongs to the whole process, so it is put back for later tests, but only if it was set
    // before.
    if (home) ::setenv("HOME", saved.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(HeldFiles, VolumeIsTheFileSystemIdWhichSurvivesReboots) {
    // ext4 gives its f_fsid from the file system's UUID: the volume must not be st_dev there.
    const fs::path path = file("v/tarvod");
    auto held = os::open_held(path, false, false, false);
    ASSERT_TRUE(held) << held.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct statfs info {};
    ASSERT_EQ(::statfs(path.c_str(), &info), 0);
    unsigned int words[2];
    std::memcpy(words, &info.f_fsid, sizeof words);
    // With both words zero the volume falls back to st_dev, so there would be no file system id to
    // compare.
    if (words[0] == 0 && words[1] == 0) GTEST_SKIP() << "this file system has no f_fsid";
    EXPECT_EQ(held->identity().volume, words[0] | static_cast<std::uint64_t>(words[1]) << 32);
    // Reading the identity again from the descriptor alone must give the same volume and index as
    // the one stored when the file was opened.
    auto read = os::read_file_identity(held->fd());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->identity, held->identity());
    // The name proofs still hold with the device number.
    EXPECT_TRUE(os::check_held_identity(*held));
}

TEST_F(HeldFiles, OpensAndLooksUpNamesThroughTheHeldFolder) {
    file("d/member", "bytes");
    auto chain = os::hold_directory_chain(root_ / "d", false);
    ASSERT_TRUE(chain) << chain.error().text();
    // This reference points into the chain, so the chain must outlive each use of the folder
    // below.
    const os::HeldFile& folder = chain->back();

    auto held = os::open_held_at(folder, "member", os::HeldOpen{});
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(held->path(), root_ / "d" / "member");
    EXPECT_TRUE(os::check_held_identity(*held));

    os::HeldOpen create;
    create.write = true;
    create.creation = os::Creation::create_new;
    auto made = os::open_held_at(folder, "fresh", create);
    ASSERT_TRUE(made) << made.error().text();
    // The second creation goes through the same held folder and finds the name taken.
    EXPECT_EQ(os::open_held_at(folder, "fresh", create).error().kind(),
              os::IoErrorKind::already_exists);

    // The folder renamed away and a link put in its place: the descriptor still names the
    // held folder, so a name is never resolved through the new path, and the folder's check
    // refuses the opening.
    fs::rename(root_ / "d", root_ / "moved");
    fs::create_directories(root_ / "elsewhere");
    // A file of the same name now waits behind the link, so resolving by path would find "other"
    // instead of failing visibly.
    std::ofstream(root_ / "elsewhere" / "member") << "other";
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "d");
    EXPECT_EQ(os::open_held_at(folder, "member", os::HeldOpen{}).error().text(), kIdentityChanged);
    // Looking up needs only the descriptor, so it still answers for the moved folder, while
    // opening also demands that the folder's path be unchanged.
    auto exists = os::lookup_at(folder, "member");
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
    // Only the moved folder loses its member; root_/d/member still exists through the link. The
    // answer turning false proves that the descriptor was used and not the path.
    fs::remove(root_ / "moved" / "member");
    exists = os::lookup_at(folder, "member");
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);

    // A link is not followed by lookup_at, and a path is not a name.
    fs::create_symlink("/nowhere", root_ / "moved" / "dangling");
    EXPECT_TRUE(*os::lookup_at(folder, "dangling"));
    // An empty name, the two dot names and a name with a slash could all lead to something other
    // than a direct member, so both functions refuse them.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(os::lookup_at(folder, bad).error().kind(), os::IoErrorKind::invalid_data) << bad;
        EXPECT_FALSE(os::open_held_at(folder, bad, os::HeldOpen{})) << bad;
    }
}

TEST_F(HeldFiles, OpenHeldAtRefusesLinksAndTakesLocks) {
    file("l/target");
    // The link points to a regular file in the same held folder, so it is refused for being a link
    // and not for where it leads.
    fs::create_symlink(root_ / "l" / "target", root_ / "l" / "link");
    auto chain = os::hold_directory_chain(root_ / "l", false);
    ASSERT_TRUE(chain);
    EXPECT_EQ(os::open_held_at(chain->back(), "link", os::HeldOpen{}).error().text(),
              kUnexpectedType);
    os::HeldOpen exclusive;
    exclusive.write = true;
    exclusive.sharing = os::Sharing::none;
    auto held = os::open_held_at(chain->back(), "target", exclusive);
    ASSERT_TRUE(held);
    const std::string path = (root_ / "l" / "target").string();
    // The lock taken through the folder must also stop an opening by full path from another
    // process. The child answers true only if it was refused as busy, and in_child turns that into
    // 0.
    EXPECT_EQ(in_child([&] {
                  auto again = os::open_held(path, false, false, false);
                  return !again && os::is_lock_busy_error(again.error());
              }),
              0);
}
