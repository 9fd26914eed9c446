// The executable itself: an unknown "--tarvo-" switch exits with code 2, writes nothing and
// opens no window (it runs without a display here, so a window would fail loudly); the logon
// start refuses a process that is not an ordinary one without touching the log, and for an
// ordinary user repairs an interrupted install before it starts the repaired generation.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "install_tree.hpp"
#include "loopback_port.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "test_paths.hpp"

namespace {

struct ProcessRun {
    int code = -1;
    std::string output;
};

// `env`: "NAME=value ..." set for the run.
ProcessRun run_tarvo(const std::string& args, const std::string& env = "") {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + env + " " +
                          std::string(TARVO_BINARY_DIR) + "/shell/tarvo " + args + " 2>&1";
    ProcessRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) r.output += buf.data();
    int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(StartModeProcess, UnknownSwitchExitsTwoSilently) {
    for (const char* args : {"--tarvo-bogus", "--tarvo-", "--automation --tarvo-normal-start", "--tarvo-normal-start x"}) {
        ProcessRun r = run_tarvo(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_EQ(r.output, "") << args;
    }
}

namespace {

namespace fs = std::filesystem;
namespace localdaemon = tarvo::conn::localdaemon;

// Runs the executable with `arg`, an XDG tree of its own at `root` and a daemon port nothing
// listens on; its exit code and everything it wrote.
ProcessRun run_tarvo_in(const fs::path& root, const std::string& arg) {
    return run_tarvo(arg, "XDG_DATA_HOME='" + (root / "data").string() + "' XDG_CONFIG_HOME='" +
                              (root / "config").string() +
                              "' TARVO_DAEMON_PORT=" + std::to_string(tarvo::conn::testing::free_port()));
}

int lines_in(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(StartModeProcess, AsRootTheLogonStartIsRefusedAndLogsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    tarvo::conn::testing::TempDir root;
    fs::create_directories(root.path() / "data" / "tarvo");
    const ProcessRun r = run_tarvo_in(root.path(), "--tarvo-normal-start");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output,
              "Tarvo logon start refused: ordinary startup requires a known medium-integrity, "
              "non-elevated process token\n");
    EXPECT_FALSE(fs::exists(root.path() / "data" / "tarvo" / "tarvod.log"));
}

TEST(StartModeProcess, AnOrdinaryLogonStartRepairsAnInterruptedInstallAndLogsOneLine) {
    // The whole run as an ordinary user: a child drops to one when this runs as root.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        std::string note;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(47101, 47101, 47101) != 0 ||
                                 ::setresuid(47101, 47101, 47101) != 0)) {
            note = "could not become the user";
        } else {
            tarvo::conn::testing::InstallTree tree;
            const auto a = tarvo::conn::testing::download_of("A", true);
            const auto b = tarvo::conn::testing::download_of("B", true);
            bool ok = true;
            {
                auto t = localdaemon::prepare_transaction(tree.paths, a.verified());
                auto c = t ? localdaemon::register_logon_launcher(tree.paths, "/opt/a/tarvo", *t)
                           : std::unexpected(tarvo::os::IoError(tarvo::os::IoErrorKind::other, "no"));
                ok = t && c && localdaemon::publish_transaction(*t) &&
                     localdaemon::prepare_published_start(*t) &&
                     localdaemon::complete_with_launcher(*c, std::move(*t));
            }
            {
                // B published, then the installer died: its journal is left.
                auto t = localdaemon::prepare_transaction(tree.paths, b.verified());
                ok = ok && t && localdaemon::publish_transaction(*t);
                if (t) t->settled = true;
            }
            ok = ok && fs::exists(tree.daemon(".tarvo-install.journal"));
            const ProcessRun r = run_tarvo_in(tree.root.path(), "--tarvo-normal-start");
            const std::string log = tarvo::conn::testing::read_text(tree.paths.log_file);
            note = std::string(ok ? "crashed" : "no crash") + "|" + std::to_string(r.code) + "|" +
                   r.output + "|" +
                   (fs::exists(tree.daemon(".tarvo-install.journal")) ? "journal" : "no journal") +
                   "|" + (tarvo::conn::testing::read_text(tree.daemon("tarvod")) == b.image ? "B" : "not B") +
                   "|" + std::to_string(lines_in(log)) + "|" + log;
        }
        (void)::write(report[1], note.data(), note.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string note;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) note.append(buffer, n);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    // The repaired generation is B, a script that exits at once.
    const std::string refusal = "the exact started daemon exited before readiness";
    // The log holds what the started image wrote, then the one refusal line.
    ASSERT_TRUE(note.starts_with("crashed|1|Tarvo logon start refused: " + refusal +
                                 "\n|no journal|B|2|B\n"))
        << note;
    EXPECT_TRUE(std::regex_match(note.substr(note.rfind('\n', note.size() - 2) + 1),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ tarvo logon start refused: )" +
                                            refusal + "\n")))
        << note;
}
