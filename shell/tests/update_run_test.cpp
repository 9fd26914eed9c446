// The update procedure against a scripted computer: a daemon timeline on a fake monotonic
// clock that only the procedure's pauses move, a coordinator that answers for the daemon that
// runs, a release feed, the update lock and a helper with a scripted exit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "localdaemon/update_run.hpp"
#include "loopback_port.hpp"
#include "temp_dir.hpp"

using namespace tarvo;
using namespace std::chrono_literals;
using shell::ExecutionStatus;
using shell::LocalDaemonUpdate;
using Phase = conn::localdaemon::LocalDaemonUpdatePhase;
using Lock = conn::localdaemon::UpdateLockState;
namespace asio = boost::asio;

namespace {

// One entry of the daemon timeline. The status and capability seams both read it, so the process
// status and the coordinator's answer at a given moment come from the same entry.
struct Daemon {
    ExecutionStatus status;
    std::string version;  // what its coordinator reports; empty: no coordinator
};

// A running daemon is told apart by process id and start time together, so tests can change either
// one. The empty last field is the text that goes with an Unknown status.
Daemon standard(std::uint32_t pid, std::uint64_t start, std::string version) {
    return {{ExecutionStatus::Kind::Standard, pid, start, {}}, std::move(version)};
}
Daemon stopped() { return {{ExecutionStatus::Kind::Stopped, 0, 0, {}}, {}}; }

// What the computer does, by the fake clock's milliseconds.
struct Script {
    // Each key is the millisecond from which its entry holds, until the next key. Every timeline
    // keeps an entry at 0, since at() needs one at or before the current time. Tests add later
    // entries to the defaults or replace the whole map.
    std::map<std::int64_t, Daemon> daemon{{0, standard(100, 1, "0.900.0")}};
    std::map<std::int64_t, std::string> feed{{0, "0.901.0"}};
    std::map<std::int64_t, std::optional<Lock>> lock{{0, Lock::free}};  // none: unreadable
    bool helper_handle = true;
    // A point on the fake clock, not a duration counted from the helper's start. Without a value
    // the helper's poll never reports an exit.
    std::optional<std::int64_t> helper_exit_at = 3'000;
    int helper_exit = 0;
    bool interrupted = false;
};

// Gives the entry in force at `now`. upper_bound finds the first key after `now` and the step back
// lands on the last key not after it: with keys 0, 1000 and 1500, time 999 gives the entry of 0
// and time 1000 already that of 1000. A map that is empty or begins after `now` has no entry to
// step back to. The result refers into the map, so the map must outlive it.
template <class T>
const T& at(const std::map<std::int64_t, T>& timeline, std::int64_t now) {
    auto it = timeline.upper_bound(now);
    return std::prev(it)->second;
}

struct Outcome {
    LocalDaemonUpdate final;
    std::vector<std::string> phases;  // every publication
    int helpers_started = 0;
};

// Builds the seams over the script, runs the procedure as a coroutine until it ends and returns
// what it published and its final state. The seams hold the script by reference, which works
// because io.run() finishes before this function returns.
Outcome run_script(const Script& script) {
    // The lambdas capture by copy, so the clock and the outcome are shared pointers: each copy
    // then sees the same time and adds to the same record.
    auto clock = std::make_shared<std::int64_t>(0);
    auto outcome = std::make_shared<Outcome>();
    shell::LocalUpdateSeams seams;
    seams.ordinary_token = [] { return std::expected<void, std::string>{}; };
    seams.lock_state = [=, &script]() -> std::expected<Lock, os::IoError> {
        const auto& lock = at(script.lock, *clock);
        // A missing lock state becomes a read error, not a held or free lock. Its text turns up in
        // the parentheses of the refusal that AnUnreadableLockIsNeverReadAsFree expects.
        if (!lock) return std::unexpected(os::IoError(os::IoErrorKind::other, "permission denied"));
        return *lock;
    };
    seams.interrupted_work = [&script] { return std::expected<bool, os::IoError>(script.interrupted); };
    seams.status = [=, &script]() -> asio::awaitable<ExecutionStatus> { co_return at(script.daemon, *clock).status; };
    seams.capability = [=, &script]()
        -> asio::awaitable<std::expected<std::optional<conn::Capability>, os::IoError>> {
        const Daemon& d = at(script.daemon, *clock);
        // Stopped and Unknown both fail the request with an error. That differs from the next
        // case, where the daemon answers but has no capability to report, which is how a daemon
        // without a coordinator looks.
        if (d.status.kind != ExecutionStatus::Kind::Standard)
            co_return std::unexpected(os::IoError(os::IoErrorKind::other, "connection refused"));
        if (d.version.empty()) co_return std::optional<conn::Capability>{};
        co_return std::optional<conn::Capability>(conn::Capability{1, d.status.pid, d.version});
    };
    seams.release_version = [=, &script]() -> asio::awaitable<std::expected<std::string, os::IoError>> {
        co_return at(script.feed, *clock);
    };
    seams.spawn_helper = [=, &script]() -> std::expected<std::optional<shell::HelperPoll>, os::IoError> {
        // Counted before the handle is considered, so a helper started without a handle counts as
        // well.
        ++outcome->helpers_started;
        if (!script.helper_handle) return std::optional<shell::HelperPoll>{};
        // The poll gives an empty value while the helper runs and its exit code from
        // helper_exit_at on. With the default it is empty at 2999 and gives 0 at 3000.
        return std::optional<shell::HelperPoll>([=, &script]() -> std::expected<std::optional<int>, os::IoError> {
            if (script.helper_exit_at && *clock >= *script.helper_exit_at) return script.helper_exit;
            return std::optional<int>{};
        });
    };
    seams.now = [=] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*clock)); };
    // Moves the clock without waiting, so a scripted quarter of an hour costs no real time. Time
    // stands still between pauses: a loop in the procedure that never paused would never reach the
    // next entry.
    seams.pause = [=](std::chrono::milliseconds time) -> asio::awaitable<void> {
        *clock += time.count();
        co_return;
    };
    shell::UpdatePublisher publisher{std::make_shared<shell::LocalUpdates>(),
                                     [=](std::string_view, std::string_view, std::string payload) {
                                         // The searched text is 9 characters long, so `at` is the
                                         // first character of the phase name, and the next quote
                                         // ends it. For "phase":"refused" at position 0 the name
                                         // starts at 9 and is 7 long. The local `at` hides the
                                         // timeline function here.
                                         const auto at = payload.find("\"phase\":\"") + 9;
                                         outcome->phases.push_back(payload.substr(at, payload.find('"', at) - at));
                                     }};
    LocalDaemonUpdate first;
    first.operation_id = "0123456789abcdef";
    asio::io_context io;
    asio::co_spawn(io, shell::run_local_update(first, publisher, seams),
                   [=](std::exception_ptr failure, LocalDaemonUpdate last) {
                       // An exception is not passed on: `final` then keeps its initial value, and
                       // the test's expectations have to notice.
                       if (!failure) outcome->final = std::move(last);
                   });
    io.run();
    return *outcome;
}

// An absent message reads as empty, so tests can compare plain strings.
std::string message(const Outcome& o) { return o.final.message.value_or(""); }

constexpr std::string_view kPartway =
    "the update stopped partway; it is finished or undone at the next logon start or install of the daemon (log "
    "in again, or install it again in Tarvo)";

}  // namespace

// Versions compare number by number: 1.10.0 is newer than 1.9.9, though as text it would sort
// first. The two-part 0.901 is not accepted as a version at all.
TEST(LocalUpdateRun, TheVersionsDecideWhetherAnUpdateIsNeeded) {
    struct Case {
        std::string running, release;
        std::string message;  // empty: the helper is started
    };
    for (const Case& c : std::vector<Case>{
             {"0.901.0", "0.901.0", "the daemon already runs 0.901.0, the newest release"},
             {"1.10.0", "1.9.9", "the daemon runs 1.10.0, which is newer than the release 1.9.9"},
             {"1.9.9", "1.10.0", ""},
             {"0.901", "0.901.0",
              "the daemon's update coordinator did not answer (noncanonical release version)"},
         }) {
        SCOPED_TRACE(c.running + " against " + c.release);
        Script script;
        script.daemon = {{0, standard(100, 1, c.running)}};
        script.feed = {{0, c.release}};
        // The started helper replaces the daemon at once.
        script.daemon[1'000] = standard(200, 2, c.release);
        const Outcome o = run_script(script);
        if (c.message.empty()) {
            EXPECT_EQ(o.helpers_started, 1);
            EXPECT_EQ(o.final.phase, Phase::complete);
            continue;
        }
        EXPECT_EQ(o.helpers_started, 0);
        EXPECT_EQ(o.final.phase, Phase::refused);
        EXPECT_EQ(message(o), c.message);
        EXPECT_EQ(o.phases, std::vector<std::string>{"refused"});
        // Leaves out 0.901, which is 5 characters long and is refused before the versions are
        // recorded. The other refused cases have 6 or 7 characters; 1.9.9 has 5 too, but it has
        // already left through the branch above.
        if (c.running.size() > 5) {
            EXPECT_EQ(o.final.from_version, c.running);
            EXPECT_EQ(o.final.expected_version, c.release);
        }
    }
}

TEST(LocalUpdateRun, ASuccessfulUpdateIsWatchedAndConfirmed) {
    Script script;
    script.daemon[1'000] = {{ExecutionStatus::Kind::Unknown, 0, 0, "port closing"}, {}};
    script.daemon[1'500] = stopped();
    // The new daemon reuses the old process id: only its start time differs.
    script.daemon[2'000] = standard(100, 7, "0.901.0");
    const Outcome o = run_script(script);
    EXPECT_EQ(o.helpers_started, 1);
    // The whole list is compared, so a repeated phase would fail as well, and the Unknown status
    // on the way down must not add one of its own.
    EXPECT_EQ(o.phases, (std::vector<std::string>{"shutting_down", "starting", "verifying", "complete"}));
    EXPECT_EQ(o.final.phase, Phase::complete);
    EXPECT_EQ(o.final.from_version, "0.900.0");
    EXPECT_EQ(o.final.version, "0.901.0");
    EXPECT_EQ(o.final.message, std::nullopt);
}

TEST(LocalUpdateRun, AVersionTheFeedNowNamesIsConfirmed) {
    Script script;
    script.daemon[1'000] = standard(200, 2, "0.902.0");
    // The feed names 0.901.0 when the run starts and 0.902.0 from 500 ms on. The new daemon
    // matches only the later answer, so the test passes only if the feed is read again.
    script.feed[500] = "0.902.0";
    const Outcome o = run_script(script);
    EXPECT_EQ(o.final.phase, Phase::complete);
    EXPECT_EQ(o.final.expected_version, "0.902.0");
    EXPECT_EQ(o.final.version, "0.902.0");
}

// Exit code 0 alone is no proof of success: the process with id 100 and start 1 is still there
// after the helper ends at 3000, so the run must not report completion.
TEST(LocalUpdateRun, AnUnconfirmedNewDaemonNeedsRecovery) {
    Script script;  // the helper exits 0 but the old daemon stays
    const Outcome o = run_script(script);
    EXPECT_EQ(o.final.phase, Phase::recovery_required);
    EXPECT_EQ(message(o), "the new daemon could not be confirmed (the old daemon still runs); " + std::string(kPartway));
}

TEST(LocalUpdateRun, AHelperThatChangedNothingIsReadByItsExitCode) {
    struct Case {
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {3, "this daemon is too old to update in place; uninstall it in Tarvo and install it again"},
             {4, "Tarvo runs inside a job of the system (or its job could not be read), which would end the update "
                 "with it; quit Tarvo, start it again and update again"},
             {1, "the update stopped before it changed anything; tarvod.log has the reason where it could be "
                 "written"},
         }) {
        SCOPED_TRACE(c.code);
        Script script;
        // The daemon timeline keeps its single default entry, so the same process runs before and
        // after, and the exit code alone selects the message.
        script.helper_exit = c.code;
        const Outcome o = run_script(script);
        EXPECT_EQ(o.final.phase, Phase::refused);
        EXPECT_EQ(message(o), c.message);
    }
    // The previous version running as another process was restored.
    Script restored;
    // The same exit code 1 as in the last case above. Only the new process, id 300 with the old
    // version, turns "stopped before it changed anything" into "failed and was undone".
    restored.helper_exit = 1;
    restored.daemon[1'000] = standard(300, 3, "0.900.0");
    EXPECT_EQ(message(run_script(restored)),
              "the update failed and was undone: the previous daemon runs again; tarvod.log has the reason where it "
              "could be written");
}

TEST(LocalUpdateRun, TheLockDecidesWhenAnUpdateRunsElsewhere) {
    {
        // Held from the start: followed, no helper; released once the new daemon runs.
        Script script;
        // The lock outlasts the daemon's replacement by two seconds, from 2000 to 4000.
        script.lock = {{0, Lock::held}, {4'000, Lock::free}};
        script.daemon[2'000] = standard(200, 2, "0.901.0");
        const Outcome o = run_script(script);
        EXPECT_EQ(o.helpers_started, 0);
        EXPECT_EQ(o.final.phase, Phase::complete);
        EXPECT_EQ(o.final.from_version, "0.900.0");
    }
    {
        // Exit 5: another update holds the lock; the run waits for it to be let go.
        Script script;
        script.helper_exit_at = 0;
        script.helper_exit = 5;
        // The lock has to read free at 0, or the run would follow the other update as in the first
        // block and never start a helper. From 1 ms on it is held, as if the other update had got
        // in between.
        script.lock = {{0, Lock::free}, {1, Lock::held}, {6'000, Lock::free}};
        script.daemon[5'000] = standard(200, 2, "0.901.0");
        const Outcome o = run_script(script);
        EXPECT_EQ(o.final.phase, Phase::complete);
    }
    {
        // No handle, and the lock is never seen held: ended after 30 s, then confirmed.
        Script script;
        script.helper_handle = false;
        script.daemon[1'000] = standard(200, 2, "0.901.0");
        const Outcome o = run_script(script);
        EXPECT_EQ(o.final.phase, Phase::complete);
        // The "verifying" phase is published once, however many checks the confirmation takes.
        EXPECT_EQ(std::count(o.phases.begin(), o.phases.end(), "verifying"), 1);
    }
}

TEST(LocalUpdateRun, AnUnreadableLockIsNeverReadAsFree) {
    Script refused;
    refused.lock = {{0, std::nullopt}};
    const Outcome o = run_script(refused);
    EXPECT_EQ(o.final.phase, Phase::refused);
    EXPECT_EQ(message(o), "the update lock could not be read (permission denied)");

    // In the watch it counts as held, so only the 15-minute limit ends the wait.
    Script watched;
    // Without a handle there is no exit code to end the watch, so the lock is the only sign left.
    // Its unreadable state from 1 ms on keeps the 30-second ending of a free lock from applying.
    watched.helper_handle = false;
    watched.lock = {{0, Lock::free}, {1, std::nullopt}};
    const Outcome w = run_script(watched);
    EXPECT_EQ(w.final.phase, Phase::recovery_required);
    EXPECT_EQ(message(w),
              "the update has not finished after 15 minutes and may still be running; look at the daemon's version "
              "again later, and in tarvod.log");
}

TEST(LocalUpdateRun, AStepBeforeTheHelperEndsTheRun) {
    struct Case {
        std::string name;
        Script script;
        Phase phase;
        std::string message;
    };
    Script interrupted;
    // The lock is free and the daemon healthy, so the leftover work alone ends this run. It ends
    // in recovery_required, while the other two cases are refused.
    interrupted.interrupted = true;
    Script down;
    down.daemon = {{0, stopped()}};
    Script no_coordinator;
    no_coordinator.daemon = {{0, standard(100, 1, "")}};
    for (const Case& c : std::vector<Case>{
             {"leftovers", interrupted, Phase::recovery_required,
              "an earlier install, update or start of the daemon was interrupted; it is finished or undone at the "
              "next logon start or install of the daemon (log in again, or install it again in Tarvo), then update"},
             {"stopped", down, Phase::refused, "the daemon is not running"},
             {"no coordinator", no_coordinator, Phase::refused,
              "this daemon is too old to update in place; uninstall it in Tarvo and install it again"},
         }) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_script(c.script);
        EXPECT_EQ(o.helpers_started, 0);
        EXPECT_EQ(o.final.phase, c.phase);
        EXPECT_EQ(message(o), c.message);
    }
}

// Calls the real checks instead of seams. The environment variables point them at a temporary home
// and a free port, so an installed daemon does not affect the result.
TEST(LocalUpdateRun, InterruptedWorkIsAnyLeftoverNameAndAStoppedDaemonIsStopped) {
    tarvo::conn::testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("TARVO_DAEMON_PORT", std::to_string(tarvo::conn::testing::free_port()).c_str(), 1);
    const auto folder = home.path() / "data" / "tarvo" / "bin";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(shell::check_interrupted_work(), false);
    for (const char* name : {".tarvo-install.journal.new", ".tarvo-start.pending"}) {
        SCOPED_TRACE(name);
        // A dangling link counts: the name is read without following it.
        std::filesystem::create_symlink(home.path() / "nowhere", folder / name);
        EXPECT_EQ(shell::check_interrupted_work(), true);
        // Removes the link itself, so each name is tested on its own.
        std::filesystem::remove(folder / name);
    }
    asio::io_context io;
    ExecutionStatus status;
    asio::co_spawn(io, shell::native_execution_status(), [&](std::exception_ptr, ExecutionStatus s) { status = s; });
    // Returns once the coroutine has finished, so `status`, captured by reference, is set before
    // it is read.
    io.run();
    EXPECT_EQ(shell::to_string(status), "Stopped");
    // Quotes inside the text of an Unknown status come out escaped.
    EXPECT_EQ(shell::to_string({ExecutionStatus::Kind::Unknown, 0, 0, "a \"b\""}), R"(Unknown("a \"b\""))");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TARVO_DAEMON_PORT");
}
