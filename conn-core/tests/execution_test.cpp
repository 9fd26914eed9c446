// The daemon probe and the execution status against real processes on loopback ports of the
// tests' own, and the summary the page reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>

#include <iostream>

#include "fake_daemon.hpp"
#include "localdaemon/execution.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"

using namespace tarvo::conn::localdaemon;
using tarvo::conn::testing::FakeDaemon;
using tarvo::conn::testing::in_child;
using tarvo::conn::testing::install_fake_daemon;
using tarvo::conn::testing::kInspectingUser;
using tarvo::conn::testing::kOtherUser;
using tarvo::conn::testing::running_as_root;
using tarvo::conn::testing::TempDir;
using tcp = boost::asio::ip::tcp;
namespace fs = std::filesystem;
using State = WindowsExecutionStatus::State;
using Kind = ExecutionLevel::Kind;

namespace {

tcp::endpoint loopback(std::uint16_t port) { return {boost::asio::ip::address_v4::loopback(), port}; }

// Flattens a status into one string, so that a test compares state, process id and message at once
// and a child process can send the result back as text. A missing process id prints as 0 and a
// missing message as nothing: Running without an id gives "Running(0)".
std::string describe(const WindowsExecutionStatus& status) {
    switch (status.state) {
        case State::NotRunning: return "NotRunning";
        case State::Running: return "Running(" + std::to_string(status.process_id.value_or(0)) + ")";
        case State::Elevated: return "Elevated(" + std::to_string(status.process_id.value_or(0)) + ")";
        // Unknown leaves the switch and shares the return below it, so a value outside the four
        // states still yields a string.
        case State::Unknown: break;
    }
    return "Unknown(" + status.message.value_or("") + ")";
}

// A daemon folder of the test's own with the stand-in installed as its daemon.
struct DaemonHome {
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the paths below are built from this folder. It is also destroyed last.
    TempDir home;
    FixedDaemonPaths paths{.daemon_dir = home.path() / "tarvo" / "bin",
                           .log_file = home.path() / "tarvo" / "tarvod.log",
                           .startup_dir = home.path() / "autostart"};
    fs::path image = daemon_exe_path(paths.daemon_dir);
    // Gets a copy of the same program as image, so the two daemons differ only in the path they
    // are started from. That is what the case of another executable relies on.
    fs::path elsewhere = home.path() / "elsewhere" / "tarvod";
    DaemonHome() {
        install_fake_daemon(image);
        install_fake_daemon(elsewhere);
    }
};

// The status of the daemon on `port`, asked by a process of `inspector` (none: this user).
std::string status_as(std::optional<uid_t> inspector, const FixedDaemonPaths& paths, std::uint16_t port) {
    // The query runs wholly inside the child, after it has become the inspector, so it sees only
    // what that user may see. Capturing by reference is fine because the child works on its forked
    // copy of this frame and the parent waits here for the answer.
    return in_child(inspector, [&] {
        return describe(tarvo::conn::testing::run(windows_execution_status(paths, port)));
    });
}

// A loopback port kept by a bound socket that does not listen: connections to it are refused,
// and no other test takes it meanwhile.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when the port could not be bound or read back; the tests assert on that before they
    // use it.
    std::uint16_t port = 0;
    HeldPort() {
        sockaddr_in at{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t length = sizeof at;
        // Binding to port 0 lets the kernel choose a free one. The second call overwrites the
        // address with the chosen port, in network byte order, hence the conversion below.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
            port = ntohs(at.sin_port);
        }
    }
    ~HeldPort() { ::close(fd); }
};

}  // namespace

// The smallest accepted input is the version, one space and three digits: "HTTP/1.0 426" passes
// with no line end, while "HTTP/1.1 40" is one digit short. The digits need not be a known status,
// as 999 shows, and the match is case-sensitive.
TEST(DaemonProbe, Http1StatusLine) {
    struct Case {
        std::string bytes;
        bool answered;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n", true},
        {"HTTP/1.0 426", true},
        {"HTTP/1.1 999 ", true},
        {"HTTP/1.1 40", false},
        {"HTTP/2 400 \r\n", false},
        {"HTTP/1.x 400", false},
        {"HTTP/1.1-400", false},
        {"HTTP/1.1 4a0", false},
        {"http/1.1 400", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_http1_status_line(c.bytes), c.answered) << c.bytes;
    EXPECT_EQ(probe_request("127.0.0.1:9702"),
              "GET /ws/control HTTP/1.1\r\nHost: 127.0.0.1:9702\r\nConnection: close\r\n\r\n");
}

// The probe has three outcomes: true for an HTTP/1 answer, false for a peer that accepts but does
// not give one, and an error when no connection can be made. The listeners in the table cover the
// first two, the held port the third.
TEST(DaemonProbe, RealLoopbackListeners) {
    DaemonHome d;
    struct Case {
        const char* answer;
        bool answered;
    } cases[] = {{"400", true}, {"426", true}, {"http2", false}, {"short", false}, {"silent", false}};
    for (const auto& c : cases) {
        FakeDaemon daemon(d.image, {std::string("--answer=") + c.answer}, std::nullopt);
        ASSERT_NE(daemon.port(), 0) << c.answer;
        EXPECT_EQ(tarvo::conn::testing::run(probe_native_daemon(loopback(daemon.port()), std::chrono::seconds(1))),
                  c.answered)
            << c.answer;
    }
    // A port nothing listens on is an error of the probe itself.
    HeldPort held;
    ASSERT_NE(held.port, 0);
    EXPECT_FALSE(tarvo::conn::testing::run(probe_daemon_control(loopback(held.port))).has_value());
}

TEST(ExecutionStatus, RealProcesses) {
    DaemonHome d;
    // The inspecting side runs as an ordinary user: as root, a child drops to one.
    const bool root = running_as_root();
    // Root could read every process, and the cases that expect "Permission denied" would fail.
    // Without root the value is empty and the child simply stays the current user.
    const std::optional<uid_t> inspector = root ? std::optional<uid_t>(kInspectingUser) : std::nullopt;
    enum class Owner { inspector, other, root };
    enum class Pid { none, daemon, zero };
    struct Case {
        const char* what;
        Owner owner;
        // Selects the path the daemon is started from: the installed image, or the same program in
        // the other folder.
        bool installed_image;
        std::vector<std::string> args;
        std::string expected;  // "{pid}" stands for the daemon's process id
    } cases[] = {
        {"the installed daemon of this user", Owner::inspector, true, {"--answer=400"}, "Running({pid})"},
        {"it answers with 426", Owner::inspector, true, {"--answer=426"}, "Running({pid})"},
        {"run by another user", Owner::other, true, {},
         "Unknown(The Windows daemon belongs to another Windows account)"},
        // Its holder cannot be read, so neither its program, account nor session can be checked.
        {"run by root", Owner::root, true, {}, "Unknown(Could not inspect the Windows listener owner (Permission denied))"},
        {"this user's, with raised privileges", Owner::inspector, true, {"--undumpable"},
         "Unknown(Could not inspect the Windows listener owner (Permission denied))"},
        {"another executable", Owner::inspector, false, {}, "Unknown(Another process owns the local daemon port)"},
        {"listening twice", Owner::inspector, true, {"--twice"},
         "Unknown(The local daemon port has ambiguous process ownership)"},
        {"listening on 0.0.0.0", Owner::inspector, true, {"--bind=0.0.0.0"},
         "Unknown(The local daemon port has a wildcard or non-loopback listener)"},
        {"exiting after its answer", Owner::inspector, true, {"--exit-after-answer"},
         "Unknown(The Windows daemon changed while its execution status was checked)"},
        {"silent", Owner::inspector, true, {"--answer=silent"}, "Unknown(The Windows daemon's listener is not ready)"},
    };
    for (const auto& c : cases) {
        // Without root the forked daemon could not change its user and would exit before printing
        // a port, failing the assertion below. Only such cases are passed over; the others still
        // run.
        if (!root && c.owner != Owner::inspector) {
            std::cout << "[ SKIPPED  ] " << c.what << ": starting a daemon as another user needs root\n";
            continue;
        }
        // For the inspector's own daemon the same optional is reused, so both sides have the same
        // user id whether or not the test runs as root.
        std::optional<uid_t> owner = c.owner == Owner::other  ? std::optional<uid_t>(kOtherUser)
                                     : c.owner == Owner::root ? std::optional<uid_t>(0)
                                                              : inspector;
        FakeDaemon daemon(c.installed_image ? d.image : d.elsewhere, c.args, owner);
        ASSERT_NE(daemon.port(), 0) << c.what;
        std::string expected = c.expected;
        // The process id is known only once the daemon has started, so it is filled in here. With
        // process 812, "Running({pid})" becomes "Running(812)"; the 5 is the length of the
        // placeholder. Texts without it stay as they are.
        if (auto at = expected.find("{pid}"); at != std::string::npos) {
            expected.replace(at, 5, std::to_string(daemon.pid()));
        }
        EXPECT_EQ(status_as(inspector, d.paths, daemon.port()), expected) << c.what;
    }
    // This returns from the test and reports it as skipped although the cases above have run; a
    // failure among them still counts.
    if (!root) GTEST_SKIP() << "the cases of other users need root";

    // An inspector that may read everything sees the superuser's daemon with its process id.
    FakeDaemon daemon(d.image, {}, std::nullopt);
    ASSERT_NE(daemon.port(), 0);
    // The daemon is run by root as in the table's case "run by root", and only the inspector
    // differs: with no user to change to, the child remains root and can read the listener's
    // owner.
    EXPECT_EQ(status_as(std::nullopt, d.paths, daemon.port()), "Elevated(" + std::to_string(daemon.pid()) + ")");
}

// The port is bound but not listening, so a bound socket alone must not count as a daemon.
TEST(ExecutionStatus, NothingListening) {
    DaemonHome d;
    HeldPort held;
    ASSERT_NE(held.port, 0);
    EXPECT_EQ(describe(tarvo::conn::testing::run(windows_execution_status(d.paths, held.port))), "NotRunning");
}

// A process id of 0 is left out of the text, so Elevated with 0 reads "Administrator". Running
// without any id is not trusted as Standard but becomes Unknown, with the same fallback text as a
// missing message. Messages are quoted and escaped, so a line break inside one appears as a
// backslash and an n.
TEST(ExecutionSummary, Mapping) {
    struct Case {
        WindowsExecutionStatus status;
        ExecutionLevel level;
        std::string text;
        // Empty when nothing can be said about privileges, which is so for Stopped as well as for
        // Unknown; false is kept for a daemon known to run as a standard user.
        std::optional<bool> administrator;
    } cases[] = {
        {{State::NotRunning, std::nullopt, std::nullopt}, {Kind::Stopped, 0, ""}, "Stopped", std::nullopt},
        {{State::Running, 4321, std::nullopt}, {Kind::Standard, 4321, ""}, "Standard(4321)", false},
        {{State::Elevated, 0, std::nullopt}, {Kind::Administrator, 0, ""}, "Administrator", true},
        {{State::Unknown, std::nullopt, "The Windows daemon's listener is not ready"},
         {Kind::Unknown, 0, "The Windows daemon's listener is not ready"},
         R"(Unknown("The Windows daemon's listener is not ready"))", std::nullopt},
        {{State::Unknown, std::nullopt, "a \"quoted\"\nline"}, {Kind::Unknown, 0, "a \"quoted\"\nline"},
         R"(Unknown("a \"quoted\"\nline"))", std::nullopt},
        {{State::Unknown, std::nullopt, std::nullopt}, {Kind::Unknown, 0, "unknown state"},
         R"(Unknown("unknown state"))", std::nullopt},
        {{State::Running, std::nullopt, std::nullopt}, {Kind::Unknown, 0, "unknown state"},
         R"(Unknown("unknown state"))", std::nullopt},
    };
    for (const auto& c : cases) {
        ExecutionLevel level = classify_execution_status(c.status);
        EXPECT_EQ(level, c.level) << c.text;
        EXPECT_EQ(to_string(level), c.text);
        EXPECT_EQ(runs_as_administrator(level), c.administrator) << c.text;
    }
}
