/*
 * Checks how a command line becomes a start mode, and what a mode leaves behind: its exit code,
 * its error text and its log line. A mode depends on the process's user, environment and error
 * stream, so the tests that look at those run it in a forked child, which reports through two
 * pipes and its exit status while the parent makes the assertions. Folders the parent prepares
 * must be handed to user 47101 before the fork, because the child gives up root before it runs the
 * body. Environment changes belong in the body, where they end with the child.
 */
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "localdaemon/update_helper.hpp"
#include "loopback_port.hpp"
#include "start_mode.hpp"
#include "test_paths.hpp"

using tarvo::shell::classify_launch_args;
using tarvo::shell::LaunchMode;

// A known switch counts when it stands alone: with an extra argument before or after it, the line
// is an unknown switch. The "--tarvo-" prefix is matched by letter case too, so
// "--TARVO-normal-start" is no mode at all, while "--tarvo-Normal-Start" has the prefix and is
// refused.
TEST(StartMode, Classification) {
    struct Case {
        std::vector<std::string> args;
        LaunchMode mode;
    } cases[] = {
        {{}, LaunchMode::None},
        {{"--automation"}, LaunchMode::None},
        {{"--tarvo-normal-start"}, LaunchMode::NormalStart},
        {{"--tarvo-ordinary-update"}, LaunchMode::OrdinaryUpdate},
        {{"--tarvo-normal-start", "x"}, LaunchMode::UnknownSwitch},
        {{"x", "--tarvo-ordinary-update"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-bogus"}, LaunchMode::UnknownSwitch},
        {{"--TARVO-normal-start"}, LaunchMode::None},
        {{"--tarvo-Normal-Start"}, LaunchMode::UnknownSwitch},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_launch_args(c.args), c.mode) << testing::PrintToString(c.args);
    // An empty optional means that no mode was asked for, as distinct from exit code 2. The tests
    // below dereference the answer without a check, which holds because they pass a known switch.
    EXPECT_EQ(tarvo::shell::run_start_mode({"--tarvo-bogus"}), 2);
    EXPECT_EQ(tarvo::shell::run_start_mode({}), std::nullopt);
}

namespace {

namespace fs = std::filesystem;
using tarvo::shell::ModeRefusal;
using tarvo::shell::StartModeBodies;

struct ChildRun {
    // Stays -1 when the pipes cannot be made, and also stands for a child ended by a signal; an
    // exit status is 0 to 255, so the two cannot be confused.
    int code = -1;
    std::string err;   // what the mode wrote to the error stream
    std::string note;  // what the child reports of its files
};

// Runs `body` in a child process with its error stream captured: as the unprivileged user
// 47101 when this runs as root. The body answers the exit code and a note on its files.
ChildRun in_child(bool unprivileged, const std::function<std::pair<int, std::string>()>& body) {
    int err[2];
    int note[2];
    if (::pipe(err) != 0 || ::pipe(note) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        ::close(note[0]);
        ::dup2(err[1], STDERR_FILENO);
        // The order matters: groups, then group ids, then user ids, since a process that has given
        // up root may no longer change its groups. Real, effective and saved ids are all set, so
        // there is no way back to root. Exit code 120 keeps a failed drop apart from the codes the
        // tests expect.
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(47101, 47101, 47101) != 0 ||
             ::setresuid(47101, 47101, 47101) != 0)) {
            ::_exit(120);
        }
        // The child leaves through _exit, so it neither returns into the test runner nor runs the
        // destructors of objects copied from the parent, such as an OrdinaryHome that would delete
        // the folder the parent still reads.
        const auto [code, text] = body();
        (void)::write(note[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(err[1]);
    ::close(note[1]);
    // The read loop ends when no process holds the write end any more. That is why the parent
    // closes its own copies first; with them open it would wait for itself.
    auto drain = [](int fd) {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        ::close(fd);
        return out;
    };
    ChildRun run;
    // Both pipes are emptied before waitpid, as a child blocked on a full pipe would never exit.
    // The note comes first, so the error text sits in its pipe until the note's writers are gone
    // and has to stay small enough to fit there.
    run.note = drain(note[0]);
    run.err = drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The start's outcome comes first, the update's second, and {} is success. Both are captured by
// value, so the bodies stay usable after the arguments are gone.
StartModeBodies scripted(std::expected<void, ModeRefusal> start,
                         std::expected<void, ModeRefusal> update) {
    return {[start] { return start; }, [update] { return update; }};
}

// A file that cannot be opened reads as empty, so a missing log and an empty one look the same to
// callers.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StartMode, ScriptedBodiesExitAndRefuse) {
    struct Case {
        const char* what;
        std::string arg;
        StartModeBodies bodies;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"a logon start that succeeds", "--tarvo-normal-start", scripted({}, {}), 0, ""},
        {"a logon start that fails", "--tarvo-normal-start",
         scripted(std::unexpected(ModeRefusal{"no daemon", 1}), {}), 1,
         "Tarvo logon start refused: no daemon\n"},
        {"an update that succeeds", "--tarvo-ordinary-update", scripted({}, {}), 0, ""},
        {"an update refused with its own code", "--tarvo-ordinary-update",
         scripted({}, std::unexpected(ModeRefusal{"another update is running", 5})), 5,
         "Tarvo ordinary update refused: another update is running\n"},
        {"this build's update as root", "--tarvo-ordinary-update",
         tarvo::shell::built_start_mode_bodies(), 1,
         "Tarvo ordinary update refused: ordinary startup requires a known medium-integrity, "
         "non-elevated process token\n"},
    };
    // The child keeps the test's own user here, and the last row expects the refusal of a root
    // process. Comparing the whole error text also proves that a successful mode writes nothing.
    for (const Case& c : cases) {
        const ChildRun run = in_child(false, [&] {
            return std::pair{*tarvo::shell::run_start_mode({c.arg}, c.bodies), std::string()};
        });
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

// The rows sit on calendar edges: the leap day of 2000, the last second of a year, and the end of
// February 2100, which has no 29th. Times before the epoch, by one second or by 400 days, are held
// at the epoch.
TEST(StartMode, UtcStamps) {
    struct Case {
        std::int64_t seconds;
        const char* stamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951'782'400, "2000-02-29T00:00:00Z"},
        {1'704'067'199, "2023-12-31T23:59:59Z"},
        {4'107'542'399, "2100-02-28T23:59:59Z"},
        {-1, "1970-01-01T00:00:00Z"},
        {-86'400 * 400, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvo::shell::utc_stamp(c.seconds), c.stamp) << c.seconds;
}

// A log that is a link, has a second name or is a folder must not be written through. The refusal
// still reaches the error stream with the same exit code.
TEST(StartMode, TheLogLineOfAnOrdinaryProcess) {
    enum class Log { plain, link, hard_link, folder };
    struct Case {
        const char* what;
        Log log;
        bool written;
    } cases[] = {
        {"a plain log", Log::plain, true},
        {"a log that is a link", Log::link, false},
        {"a log with a second hard link", Log::hard_link, false},
        {"a log that is a folder", Log::folder, false},
    };
    for (const Case& c : cases) {
        // The folder is made inside the child, after the drop, so it belongs to the user the mode
        // runs as.
        const ChildRun run = in_child(true, [&] {
            char pattern[] = "/tmp/tarvo-start-mode-XXXXXX";
            if (!::mkdtemp(pattern)) return std::pair{99, std::string("no folder")};
            const fs::path root = pattern;
            ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            const fs::path log = root / "data" / "tarvo" / "tarvod.log";
            fs::create_directories(log.parent_path());
            // The witness file: both kinds of link lead to it, so a line written through one would
            // show up here.
            const fs::path other = root / "other";
            std::ofstream(other) << "other\n";
            if (c.log == Log::plain) std::ofstream(log) << "earlier\n";
            if (c.log == Log::link) fs::create_symlink(other, log);
            if (c.log == Log::hard_link) fs::create_hard_link(other, log);
            if (c.log == Log::folder) fs::create_directory(log);
            const int code = *tarvo::shell::run_start_mode(
                {"--tarvo-normal-start"},
                scripted(std::unexpected(ModeRefusal{"first\r\nsecond", 1}), {}));
            // symlink_status does not follow links, so a linked or folder log is reported as empty
            // and not read.
            std::string note = read_file(other) + "|" +
                               (fs::is_regular_file(fs::symlink_status(log)) ? read_file(log) : "");
            fs::remove_all(root);
            return std::pair{code, note};
        });
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "Tarvo logon start refused: first\r\nsecond\n");
        const auto bar = run.note.find('|');
        ASSERT_NE(bar, std::string::npos) << run.note;
        const std::string other = run.note.substr(0, bar);
        const std::string log = run.note.substr(bar + 1);
        EXPECT_EQ(other, "other\n");
        if (!c.written) continue;
        // One line, stamped, the CR LF two spaces.
        ASSERT_TRUE(log.starts_with("earlier\n")) << log;
        // Skips the 8 bytes of "earlier\n", whose survival shows that the mode appends. The
        // pattern must match all the rest, so a second line would fail; CR and LF each become a
        // space, hence two between the words.
        const std::string line = log.substr(8);
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ tarvo logon start refused: first  second\n)")))
            << line;
    }
}

namespace {

namespace localdaemon = tarvo::conn::localdaemon;
constexpr const char* kClient = TARVO_BINARY_DIR "/shell/tarvo";
// Must equal the id in_child drops to, or the child could not enter the folders made for it.
constexpr uid_t kOrdinaryUser = 47101;

// A folder whose data and config folders an ordinary process is pointed at, owned by the
// unprivileged user; removed at the end.
struct OrdinaryHome {
    fs::path root;
    OrdinaryHome() {
        char pattern[] = "/tmp/tarvo-update-helper-XXXXXX";
        if (::mkdtemp(pattern)) root = pattern;
        fs::create_directories(tarvo_dir());
        fs::create_directories(root / "config");
        // mkdtemp gives a folder open to its owner alone, so the root needs the new owner as much
        // as the levels below it. The result is ignored: without root the change fails, but the
        // child then keeps the owner's id anyway.
        for (const auto& p : {root, root / "data", tarvo_dir(), root / "config"})
            (void)::chown(p.c_str(), kOrdinaryUser, kOrdinaryUser);
    }
    ~OrdinaryHome() { fs::remove_all(root); }
    fs::path tarvo_dir() const { return root / "data" / "tarvo"; }
    fs::path lock() const { return tarvo_dir() / "tarvo-update.lock"; }
    fs::path log() const { return tarvo_dir() / "tarvod.log"; }
    void point_here() const {
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("TARVO_DAEMON_PORT", std::to_string(tarvo::conn::testing::free_port()).c_str(), 1);
    }
};

// An exited child keeps its /proc entry until its parent waits for it, so a missing entry means
// reaped and not merely ended.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Polls until `done` or a minute has passed.
template <class F>
bool eventually(F done) {
    // 3000 rounds of 20 ms make 60 s of sleep.
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        ::usleep(20'000);
    }
    return false;
}

}  // namespace

TEST(StartMode, TheOrdinaryUpdateOfAnOrdinaryProcess) {
    struct Case {
        const char* what;
        // When empty, the seam below is left at its default.
        std::optional<tarvo::os::JobMembership> job;  // none: the system's answer
        int code;
        std::string text;
    } cases[] = {
        {"inside a job", tarvo::os::JobMembership::in_job, 4,
         "Tarvo runs inside a Windows job, so the update could outlive it only by breaking away; quit "
         "Tarvo, start it again from the Start menu and update again"},
        {"no daemon installed", std::nullopt, 1, "fixed outgoing daemon not running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrdinaryHome home;
        const ChildRun run = in_child(true, [&] {
            home.point_here();
            localdaemon::UpdateHelperSeams seams;
            if (c.job) seams.job = [&] { return *c.job; };
            StartModeBodies bodies{[] { return std::expected<void, ModeRefusal>(); },
                                   tarvo::shell::ordinary_update_body(tarvo::shell::ordinary_update_pipeline({}), seams)};
            const int code = *tarvo::shell::run_start_mode({"--tarvo-ordinary-update"}, bodies);
            return std::pair{code, read_file(home.log())};
        });
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, "Tarvo ordinary update refused: " + c.text + "\n");
        // The expected text goes into a pattern, so its punctuation is escaped first: "away; quit"
        // becomes "away\; quit".
        EXPECT_TRUE(std::regex_match(run.note, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ tarvo ordinary update refused: )" +
                                                          std::regex_replace(c.text, std::regex(R"([.,;()])"), R"(\$&)") +
                                                          "\n")))
            << run.note;
        // The lock file outlives the refusal, so its presence tells how far the run got.
        EXPECT_EQ(fs::exists(home.lock()), !c.job.has_value()) << "the lock is taken after the job check";
    }
}

TEST(OrdinaryUpdateHelper, TheClientAsRootRefusesOnItsErrorStreamOnly) {
    OrdinaryHome home;
    const ChildRun run = in_child(false, [&] {
        home.point_here();
        ::execl(kClient, kClient, "--tarvo-ordinary-update", static_cast<char*>(nullptr));
        // Reached only if execl fails; otherwise the client takes over the child, with its error
        // stream still on the pipe.
        return std::pair{127, std::string()};
    });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "Tarvo ordinary update refused: ordinary startup requires a known medium-integrity, non-elevated "
              "process token\n");
    EXPECT_FALSE(fs::exists(home.log()));
}

TEST(OrdinaryUpdateHelper, SpawnedAsAnOrdinaryUserItWaitsForTheHeldLockThenExitsFive) {
    OrdinaryHome home;
    // Held until the test ends, so both helpers find the lock taken.
    auto held = localdaemon::take_update_lock(home.lock());
    ASSERT_TRUE(held.has_value()) << held.error().text();
    (void)::chown(home.lock().c_str(), kOrdinaryUser, kOrdinaryUser);
    const ChildRun run = in_child(true, [&] {
        home.point_here();
        std::string note;
        auto helper = localdaemon::spawn_update_helper(kClient);
        if (!helper || !*helper) return std::pair{90, std::string("not spawned")};
        // A poll has two layers: the outer one fails if polling failed, the inner one is empty
        // while the helper runs.
        auto first = localdaemon::poll_helper_exit(**helper);
        note += first && !*first ? "running" : "not running";
        std::optional<int> code;
        // The result is not needed: after a failed poll or a timeout `code` is still empty and the
        // note says "none".
        eventually([&] {
            auto polled = localdaemon::poll_helper_exit(**helper);
            if (polled && *polled) code = *polled;
            return !polled || code.has_value();
        });
        note += "," + (code ? std::to_string(*code) : std::string("none"));
        // A helper let go while it runs is reaped all the same.
        pid_t pid = 0;
        {
            // The pid is copied out because the handle is gone at the end of this block.
            auto second = localdaemon::spawn_update_helper(kClient);
            if (!second || !*second) return std::pair{91, note};
            pid = (*second)->pid();
        }
        note += eventually([&] { return reaped(pid); }) ? ",reaped" : ",zombie";
        return std::pair{0, note};
    });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.note, "running,5,reaped");
    const std::string log = read_file(home.log());
    // Searched for, not compared whole, because the second helper is pointed at the same log.
    EXPECT_NE(log.find(" tarvo ordinary update refused: another update of the local daemon is already running\n"),
              std::string::npos)
        << log;
}
