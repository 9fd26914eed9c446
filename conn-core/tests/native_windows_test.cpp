// Process identity of the native daemon: the listener decision over rows, the ordinary-token
// rule on real processes, the exact child, recorded identities, processes named like the
// daemon, and the fixed paths.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstdlib>

#include "fake_daemon.hpp"
#include "localdaemon/native_windows.hpp"
#include "temp_dir.hpp"

using namespace tarvo::conn::localdaemon;
using tarvo::conn::testing::FakeDaemon;
using tarvo::conn::testing::in_child;
using tarvo::conn::testing::install_fake_daemon;
using tarvo::conn::testing::kInspectingUser;
using tarvo::conn::testing::running_as_root;
using tarvo::conn::testing::TempDir;
namespace os = tarvo::os;
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kPort = 9702;
// The user on whose behalf the listener is judged, and the socket owner that row() assumes unless
// told otherwise.
constexpr std::uint32_t kCaller = 1000;

// A listener row as the decision receives it. The IPv4 address fills the first four bytes of the
// address field, and the address family keeps its default.
os::ListenerRow row(std::array<std::uint8_t, 4> v4, std::vector<os::ProcessId> holders,
                    std::optional<std::uint32_t> user = kCaller, std::uint16_t port = kPort) {
    os::ListenerRow r;
    std::copy(v4.begin(), v4.end(), r.address.begin());
    r.port = port;
    r.socket_user = user;
    r.socket_id = 4242;
    r.holders = std::move(holders);
    return r;
}

// Has the port and user of a fitting row and differs in its family, so a decision that passes over
// it does so because of IPv6.
os::ListenerRow v6_row(std::vector<os::ProcessId> holders) {
    os::ListenerRow r;
    r.family = os::AddressFamily::ipv6;
    r.address[15] = 1;  // ::1
    r.port = kPort;
    r.socket_user = kCaller;
    r.holders = std::move(holders);
    return r;
}

// Turns the three outcomes into one text that a table can hold: the error itself, "none" when no
// listener was found, or for example "owner 7".
std::string describe(const std::expected<ListenerOwner, std::string>& owner) {
    if (!owner) return owner.error();
    if (!owner->found) return "none";
    return "owner " + std::to_string(owner->process_id);
}

// The error's text, or "" for a value.
template <class T>
std::string error_text(const std::expected<T, std::string>& answer) {
    // A value gives an empty text, so comparing with an expected message also fails when the call
    // succeeded by mistake.
    return answer ? std::string() : answer.error();
}

// Waits until the held process has exited (its pidfd becomes readable).
void wait_for_exit(const os::ProcessHandle& process) {
    // A pidfd becomes readable when the process exits, even before its parent has reaped it.
    // Waiting has no time limit.
    pollfd p{.fd = process.pidfd(), .events = POLLIN, .revents = 0};
    // A signal only restarts the wait; any other poll error ends it.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

TEST(ListenerDecision, Rows) {
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1}, any{0, 0, 0, 0}, loopback2{127, 0, 0, 2};
    struct Case {
        const char* what;
        std::vector<os::ListenerRow> rows;
        std::string expected;
    } cases[] = {
        {"no listener", {}, "none"},
        {"a listener on another port", {row(loopback, {7}, kCaller, 9701)}, "none"},
        {"127.0.0.1 only", {row(loopback, {7})}, "owner 7"},
        {"127.0.0.1 plus 0.0.0.0", {row(loopback, {7}), row(any, {8})},
         "The local daemon port has a wildcard or non-loopback listener"},
        {"0.0.0.0 first", {row(any, {8}), row(loopback, {7})},
         "The local daemon port has a wildcard or non-loopback listener"},
        {"another loopback address", {row(loopback2, {7})},
         "The local daemon port has a wildcard or non-loopback listener"},
        {"two 127.0.0.1 rows", {row(loopback, {7}), row(loopback, {9})},
         "The local daemon port has ambiguous process ownership"},
        {"two holders of one socket", {row(loopback, {7, 9})}, "The local daemon port has ambiguous process ownership"},
        {"no holder and no owner named", {row(loopback, {}, std::nullopt)},
         "The local daemon port has ambiguous process ownership"},
        // A holder that cannot be read cannot be inspected: never taken for the elevated daemon.
        {"no holder, a socket of root", {row(loopback, {}, 0)},
         "Could not inspect the Windows listener owner (Permission denied)"},
        {"no holder, a socket of this user", {row(loopback, {}, kCaller)},
         "Could not inspect the Windows listener owner (Permission denied)"},
        {"no holder, a socket of another user", {row(loopback, {}, 1001)},
         "The Windows daemon belongs to another Windows account"},
        {"IPv6 ignored", {v6_row({9}), row(loopback, {7}), v6_row({10})}, "owner 7"},
        {"IPv6 only", {v6_row({9})}, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decide_listener_owner(c.rows, kPort, kCaller)), c.expected) << c.what;
    }
}

TEST(OrdinaryToken, Rule) {
    struct Case {
        const char* what;
        // Three user ids, three group ids and the capability mask. In the user ids the order is
        // real, effective, saved, so {1000, 1000, 0} is a process that could still go back to
        // root.
        os::TokenFacts token;
        bool ordinary;
    } cases[] = {
        {"a plain user", {{1000, 1000, 1000}, {1000, 1000, 1000}, 0}, true},
        {"root", {{0, 0, 0}, {0, 0, 0}, 0x1ffffffffff}, false},
        {"root without capabilities", {{0, 0, 0}, {0, 0, 0}, 0}, false},
        {"a user that kept a capability", {{1000, 1000, 1000}, {1000, 1000, 1000}, 1u << 10}, false},
        {"set-user-id", {{1000, 0, 0}, {1000, 1000, 1000}, 0}, false},
        {"a saved user id left", {{1000, 1000, 0}, {1000, 1000, 1000}, 0}, false},
        {"set-group-id", {{1000, 1000, 1000}, {1000, 50, 50}, 0}, false},
        {"group root", {{1000, 1000, 1000}, {0, 0, 0}, 0}, false},
    };
    // Ordinary needs all three at once: equal user ids other than 0, equal group ids other than 0,
    // and an empty capability mask. Each refused case after the two for root breaks just one of
    // them.
    for (const auto& c : cases) EXPECT_EQ(is_ordinary_token(c.token), c.ordinary) << c.what;
}

TEST(OrdinaryToken, RealProcesses) {
    // Gives the answer as text, so that it can be compared with what in_child returns.
    auto check = [] {
        auto checked = check_ordinary_process_token();
        return checked ? std::string("ordinary") : checked.error();
    };
    const std::string refusal = "ordinary startup requires a known medium-integrity, non-elevated process token";
    // Without root only the current user can be tried. That check still counts, and the skip then
    // leaves the test before the cases that change user.
    if (!running_as_root()) {
        EXPECT_EQ(in_child(std::nullopt, check), "ordinary");
        GTEST_SKIP() << "root and a user that keeps a capability need root to set up";
    }
    EXPECT_EQ(in_child(std::nullopt, check), refusal);
    EXPECT_EQ(in_child(kInspectingUser, check), "ordinary");
    // A user that kept a capability through the change of user and raised it again.
    EXPECT_EQ(in_child(std::nullopt,
                       [&] {
                           // Without this flag the kernel clears the permitted capabilities when
                           // the last user id changes from 0 to another, and nothing would be left
                           // to raise. Each set-up step that fails returns its own text, which
                           // cannot be mistaken for the refusal.
                           if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return std::string("no keepcaps");
                           if (!tarvo::conn::testing::become_user(kInspectingUser)) return std::string("no user");
                           // Pid 0 means the calling thread. Version 3 spreads the capabilities
                           // over two 32-bit words, hence the array below.
                           __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
                           __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
                           // Read first, so that the write below changes the effective set alone
                           // and leaves the permitted set as it was.
                           if (::syscall(SYS_capget, &header, data) != 0) return std::string("no capget");
                           // The change of user empties the effective set even with the flag
                           // above, so the bit is raised again by hand. CAP_NET_BIND_SERVICE is
                           // 10, which puts it in the first word as 0x400.
                           data[0].effective = 1u << CAP_NET_BIND_SERVICE;
                           if (::syscall(SYS_capset, &header, data) != 0) return std::string("no capset");
                           // The ids are those of a plain user by now, so the refusal can only
                           // come from the capability.
                           return check();
                       }),
              refusal);
}

// Follows one child from its start through kill and reap, with the same handle all the way, and
// checks what can still be learnt about it at each stage.
TEST(ExactChild, KnownAfterSpawnExitedAfterAKill) {
    TempDir home;
    const fs::path image = home.path() / "tarvo" / "bin" / "tarvod";
    install_fake_daemon(image);
    FakeDaemon child(image, {"--answer=silent"}, std::nullopt);
    ASSERT_NE(child.port(), 0);
    // Opened while the child runs. The pidfd stays tied to this very process, even if its number
    // is given to another later.
    auto handle = os::open_process(static_cast<os::ProcessId>(child.pid()));
    ASSERT_TRUE(handle.has_value()) << handle.error().message;

    auto identity = query_exact_child_identity(*handle, static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(identity->process_id, static_cast<std::uint32_t>(child.pid()));
    EXPECT_NE(identity->creation_time, 0u);
    // The handle is right but the number is one too high: the two have to agree, or no identity is
    // given.
    auto mismatch = query_exact_child_identity(*handle, static_cast<std::uint32_t>(child.pid()) + 1);
    EXPECT_EQ(error_text(mismatch), "unknown exact child identity");

    const WindowsInstallPaths paths{.daemon_dir = image.parent_path(),
                                    .log_file = image.parent_path().parent_path() / "tarvod.log",
                                    .startup_dir = home.path() / "autostart"};
    // The handle moves into `exact`, so from here on the process is reached through exact.process
    // only.
    ExactChild exact = capture_exact_child(std::move(*handle), identity, paths);
    EXPECT_TRUE(exact.identity_known);
    EXPECT_EQ(exact.paths.daemon_dir, paths.daemon_dir);
    // The poll has three answers: false while the process runs, true once it has exited, and an
    // error when the creation time is not that of the process held.
    EXPECT_EQ(poll_exact_process_exit(exact.process, exact.identity.creation_time), false);
    EXPECT_EQ(error_text(poll_exact_process_exit(exact.process, exact.identity.creation_time + 1)),
              "Exact outgoing process identity changed");

    child.kill();
    // The child has exited but is not reaped yet, so the poll is checked in that state first and
    // again after reap().
    wait_for_exit(exact.process);
    EXPECT_EQ(poll_exact_process_exit(exact.process, exact.identity.creation_time), true);
    child.reap();
    EXPECT_EQ(poll_exact_process_exit(exact.process, exact.identity.creation_time), true);
    // The identity can be read only while the process lives, so it has to be captured before the
    // exit.
    EXPECT_EQ(error_text(query_exact_child_identity(exact.process, exact.identity.process_id)),
              "unknown exact child identity");
    // A failed identity does not stop the capture; it is passed on as identity_known being false.
    EXPECT_FALSE(capture_exact_child({}, mismatch, paths).identity_known);
}

TEST(ProcessIdentity, RecordedIdentityAndNamedProcesses) {
    TempDir home;
    const fs::path image = home.path() / "tarvo" / "bin" / "tarvod";
    // The same file name in another folder, installed but never started.
    const fs::path elsewhere = home.path() / "elsewhere" / "tarvod";
    install_fake_daemon(image);
    install_fake_daemon(elsewhere);
    FakeDaemon daemon(image, {"--answer=silent"}, std::nullopt);
    ASSERT_NE(daemon.port(), 0);

    auto opened = open_process_identity(static_cast<std::uint32_t>(daemon.pid()));
    ASSERT_TRUE(opened.has_value());
    // References into `opened`, which therefore has to live as long as the two are used.
    auto& [handle, identity] = *opened;
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(identity.image_path, fs::canonical(image));
    EXPECT_EQ(identity.user, std::to_string(::getuid()));
    EXPECT_EQ(identity.process_id, static_cast<std::uint32_t>(daemon.pid()));
    EXPECT_NE(identity.creation_time, 0u);
    EXPECT_EQ(identity.elevated, running_as_root());
    EXPECT_EQ(same_process_identity(identity, handle), IdentityCheck::same);

    EXPECT_EQ(daemon_named_process_running(image), true);
    // A process named tarvod is running, but from the other folder: the whole path has to match,
    // not just the name.
    EXPECT_EQ(daemon_named_process_running(elsewhere), false);
    EXPECT_EQ(error_text(daemon_named_process_running(fs::path("/"))), "The daemon image has no file name");

    daemon.kill();
    daemon.reap();
    // The handle is still open, but the process behind it is gone, and that counts as changed.
    EXPECT_EQ(same_process_identity(identity, handle), IdentityCheck::changed);
    EXPECT_EQ(daemon_named_process_running(image), false);
}

TEST(FixedPaths, FromTheUsersFolders) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Copies of the values, since the pointers from getenv may not survive the setenv and unsetenv
    // calls below.
    const std::optional<std::string> saved[] = {data ? std::optional<std::string>(data) : std::nullopt,
                                                config ? std::optional<std::string>(config) : std::nullopt,
                                                home ? std::optional<std::string>(home) : std::nullopt};

    ::setenv("XDG_DATA_HOME", "/srv/me/data", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/me/config", 1);
    auto paths = fixed_daemon_paths();
    ASSERT_TRUE(paths.has_value()) << paths.error();
    // Program and log come from the data folder, with the log one level above bin; the autostart
    // folder comes from the configuration folder.
    EXPECT_EQ(paths->daemon_dir, "/srv/me/data/tarvo/bin");
    EXPECT_EQ(paths->log_file, "/srv/me/data/tarvo/tarvod.log");
    EXPECT_EQ(paths->startup_dir, "/srv/me/config/autostart");

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither XDG_DATA_HOME nor HOME there is nothing to derive the data folder from. The
    // configuration folder is still set, but it does not make up for that.
    EXPECT_EQ(error_text(fixed_daemon_paths()), "could not resolve the installed Windows daemon folder");

    // In the same order as `saved`, because the loop pairs the two by index.
    const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"};
    for (int i = 0; i < 3; ++i) {
        // A variable that was not set before is removed again rather than left with a test value.
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }
}
