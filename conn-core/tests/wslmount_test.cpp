// Mounting a drive into a WSL distribution through the stand-in wsl.exe
// (tests/tools/fake_wsl.sh): the argument checks, the recorded command line, the failure texts
// and a mount that hangs.
#include "wslmount.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install_tree.hpp"
#include "process_ended.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo::conn::wslmount;
using namespace tarvo::conn::testing;

// A request that passes every check when Ubuntu is listed. The mount tests use it too, so their
// expected command lines carry G:, /mnt/g and 1000.
MountRequest drive_g() { return MountRequest{"Ubuntu", "G", "/mnt/g", 1000, 1000}; }

TEST(WslMount, ChecksItsArgumentsInOrder) {
    const std::vector<std::string> listed{"Ubuntu", "Debian"};
    struct Case {
        MountRequest request;
        std::optional<std::string> refusal;
    };
    // The mount point must be exactly /mnt/ and the lower-case letter: D allows /mnt/d, but not
    // /mnt/D, /mnt/d/ or /media/d. Distribution names are compared with their case, and either id
    // being 0 is enough to refuse.
    const std::vector<Case> cases = {
        {drive_g(), std::nullopt},
        {{"Ubuntu", "g", "/mnt/g", 1000, 1000}, "g is not a drive letter"},
        {{"Ubuntu", "GH", "/mnt/gh", 1000, 1000}, "GH is not a drive letter"},
        {{"Ubuntu", "1", "/mnt/1", 1000, 1000}, "1 is not a drive letter"},
        {{"Ubuntu", "D", "/mnt/e", 1000, 1000}, "/mnt/e is not a folder a drive can be mounted on"},
        {{"Ubuntu", "D", "/mnt/d/", 1000, 1000},
         "/mnt/d/ is not a folder a drive can be mounted on"},
        {{"Ubuntu", "D", "/media/d", 1000, 1000},
         "/media/d is not a folder a drive can be mounted on"},
        {{"Ubuntu", "D", "/mnt/D", 1000, 1000}, "/mnt/D is not a folder a drive can be mounted on"},
        {{"Ubuntu", "D", "/mnt/d", 1000, 0}, "a drive is never mounted for root (uid 1000, gid 0)"},
        {{"Ubuntu", "D", "/mnt/d", 0, 1000}, "a drive is never mounted for root (uid 0, gid 1000)"},
        {{"ubuntu", "D", "/mnt/d", 1000, 1000},
         "ubuntu is not a WSL distribution on this computer"},
        {{"", "D", "/mnt/d", 1000, 1000}, " is not a WSL distribution on this computer"},
        // The letter is checked before anything else.
        {{"", "d", "/x", 0, 0}, "d is not a drive letter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.letter + " " + c.request.mount_point + " " + c.request.distro);
        EXPECT_EQ(check_mount_request(c.request, listed), c.refusal);
    }
}

TEST(WslMount, FoldsTheFailureText) {
    // `err` and `out` are the two outputs of the failed mount; standard output counts only when
    // standard error is blank.
    struct Case {
        std::string err, out, text;
    };
    // NUL bytes are dropped, as in UTF-16 text read as bytes; that case gives its length because a
    // plain literal would end at the first NUL. The byte order mark literal is split since the "a"
    // after \xBF would be read as another hex digit. Exactly 400 characters stay whole, while 401
    // are cut to 400 plus an ellipsis.
    const std::vector<Case> cases = {
        {"\n\n  mount: /mnt/g:   special device G: does not exist.\n\n", "",
         "mount: /mnt/g: special device G: does not exist."},
        {" \t\r\n", "from standard output\n", "from standard output"},
        {std::string("e\0r\0r\0", 6), "", "err"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "after marks",
         "", "after marks"},
        {"", "", "the mount failed without saying why"},
        {std::string(401, 'x'), "", std::string(400, 'x') + "\u2026"},
        {std::string(400, 'x'), "", std::string(400, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mount_failure_text(c.err, c.out), c.text);
    }
}

struct FakeWsl {
    TempDir dir;
    FakeWsl() { fs::copy_file(TARVO_FAKE_WSL, dir.path() / "wsl.exe"); }
    std::string path() const { return dir.path().string(); }
    fs::path log() const { return dir.path() / "wsl.log"; }
};

// Runs the mount in a child with the stand-in's settings in its environment.
std::string mount_with(const FakeWsl& wsl,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       std::chrono::steady_clock::duration limit = kMountLimit) {
    ::setenv("FAKE_WSL_LOG", wsl.log().c_str(), 1);
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    auto mounted = run(wsl_mount_drive(drive_g(), limit, wsl.path()));
    // Without this, a later call in the same process would inherit the settings, such as the
    // failing exit status. The run has finished by now, so nothing still needs them.
    for (const auto& [key, value] : env) ::unsetenv(key.c_str());
    ::unsetenv("FAKE_WSL_LOG");
    return mounted ? std::string("mounted") : mounted.error();
}

TEST(WslMount, RunsTheTwelveArgumentsAsRoot) {
    FakeWsl wsl;
    EXPECT_EQ(mount_with(wsl, {}), "mounted");
    EXPECT_EQ(read_text(wsl.log()),
              "-l\n-q\n--\n-d\nUbuntu\n-u\nroot\n-e\nmount\n-t\ndrvfs\nG:\n/mnt/"
              "g\n-o\nuid=1000,gid=1000\n--\n");
    EXPECT_EQ(mount_with(wsl, {{"FAKE_WSL_MOUNT_EXIT", "32"},
                               {"FAKE_WSL_MOUNT_STDERR", "\\n mount:  no such device \\n"}}),
              "mount: no such device");
    // With only Debian listed, the request that was mounted above is refused, so the check relies
    // on what wsl.exe lists at each call.
    EXPECT_EQ(mount_with(wsl, {{"FAKE_WSL_DISTROS", "Debian"}}),
              "Ubuntu is not a WSL distribution on this computer");
}

TEST(WslMount, AHungMountIsKilledAtItsLimit) {
    FakeWsl wsl;
    const fs::path pid_file = wsl.dir.path() / "hung.pid";
    // One second replaces kMountLimit, and the limit given is the number that appears in the text.
    EXPECT_EQ(
        mount_with(wsl, {{"FAKE_WSL_HANG", "Ubuntu"}, {"FAKE_WSL_HANG_PID", pid_file.string()}},
                   std::chrono::seconds(1)),
        "the mount did not finish within 1 seconds");
    pid_t hung = 0;
    std::ifstream(pid_file) >> hung;
    ASSERT_GT(hung, 0);
    EXPECT_TRUE(wait_until_process_ended(hung));
}

}  // namespace
