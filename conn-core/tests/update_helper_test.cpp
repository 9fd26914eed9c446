// The update lock across real processes, the job check, the exit codes of the helper mode and
// the top of the helper with a scripted pipeline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/update_helper.hpp"
#include "temp_dir.hpp"

using namespace tarvo;
using namespace tarvo::conn::localdaemon;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// A child process holding the lock until it is killed.
class LockHolder {
public:
    // The constructor returns only after the child has reported over the pipe, so a test may look
    // at the lock right away. If the pipe cannot be made, pid_ stays -1 and holding_ stays false,
    // and the test stops at its ASSERT on holding().
    explicit LockHolder(const fs::path& lock) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            auto held = take_update_lock(lock);
            const char byte = held ? '1' : '0';
            (void)::write(ready[1], &byte, 1);
            // The child must never return into the test body, and pause() comes back after a
            // handled signal, hence the loop. `held` stays in scope here, so the lock lasts as
            // long as the process.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        // If the child dies before it writes, read() returns 0, because the parent has closed its
        // own write end; holding_ is then false instead of the test hanging.
        char byte = 0;
        holding_ = ::read(ready[0], &byte, 1) == 1 && byte == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { end(); }
    bool holding() const { return holding_; }
    // SIGKILL runs no destructor in the child, so the lock has to go with the process itself.
    // Waiting for the child makes sure it is gone before the caller looks at the lock again.
    void end() {
        // kill() with -1 would signal every process this user may signal, so an unset or failed
        // fork has to stop here. It also makes the destructor harmless after an explicit end().
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// The token check passes, the lock lies where the test wants it, and pauses are recorded instead
// of slept. `job` keeps its default unless a test sets it. The vector behind `pauses` must outlive
// the seams.
UpdateHelperSeams seams_for(const fs::path& lock, std::vector<milliseconds>* pauses = nullptr) {
    UpdateHelperSeams seams;
    seams.ordinary_token = [] { return std::expected<void, std::string>(); };
    seams.lock_path = [lock] { return std::expected<fs::path, os::IoError>(lock); };
    seams.pause = [pauses](milliseconds d) {
        if (pauses) pauses->push_back(d);
    };
    return seams;
}

// The flag is set in the coroutine body, so it tells that the pipeline was awaited, not just
// called. The body reads its captures from the closure, so the returned pipeline must outlive the
// coroutine.
OrdinaryUpdatePipeline answering(std::expected<HelperOutcome, os::IoError> answer, bool* ran = nullptr) {
    return [answer, ran](std::string) -> boost::asio::awaitable<std::expected<HelperOutcome, os::IoError>> {
        if (ran) *ran = true;
        co_return answer;
    };
}

}  // namespace

TEST(UpdateLock, HeldFreeAbsentAndALink) {
    conn::testing::TempDir dir;
    const fs::path lock = dir.path() / "tarvo-update.lock";
    // Absent, its folder too: free; taking creates it.
    EXPECT_EQ(update_lock_state(dir.path() / "tarvo" / "tarvo-update.lock"), UpdateLockState::free);
    EXPECT_EQ(update_lock_state(lock), UpdateLockState::free);
    {
        // The inner scope gives the lock back before LockHolder forks; otherwise the child could
        // not take it and holding() would be false.
        auto taken = take_update_lock(lock);
        ASSERT_TRUE(taken.has_value()) << taken.error().text();
        EXPECT_TRUE(fs::is_regular_file(lock));
    }
    // Held by another process; free once that process is dead.
    LockHolder holder(lock);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(update_lock_state(lock), UpdateLockState::held);
    std::vector<milliseconds> pauses;
    auto second = take_update_lock(lock, [&](milliseconds d) { pauses.push_back(d); });
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().payload<AlreadyRunning>(), nullptr);
    // 19 pauses of 100 ms add up to 1900 ms of waiting before the take gives up. They are only
    // recorded, so the test does not spend that time.
    EXPECT_EQ(pauses, std::vector<milliseconds>(19, milliseconds(100)));
    holder.end();
    EXPECT_EQ(update_lock_state(lock), UpdateLockState::free);
    // A symbolic link at the path is an error for the test and for the take.
    fs::remove(lock);
    fs::create_symlink(dir.path() / "elsewhere", lock);
    // With the target written, the link leads to a regular file, so the errors below come from the
    // link itself and not from a dangling path.
    std::ofstream(dir.path() / "elsewhere") << "x";
    auto state = update_lock_state(lock);
    ASSERT_FALSE(state.has_value());
    // A link must not pass for a lock that somebody holds, or a caller would report a running
    // update where there is none.
    EXPECT_FALSE(os::is_lock_busy_error(state.error()));
    auto taken = take_update_lock(lock);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().payload<AlreadyRunning>(), nullptr);
}

TEST(UpdateHelper, ExitCodesFollowThePayloadNotTheText) {
    // The two texts are swapped between the payloads in the table: a JobRefusal that speaks of a
    // running update still gives 4, and the same words without a payload give 1.
    const std::string job_text = "Tarvo runs inside a Windows job, so the update could outlive it";
    const std::string running_text = "another update of the local daemon is already running";
    struct Case {
        const char* what;
        std::expected<HelperOutcome, os::IoError> outcome;
        int code;
    } cases[] = {
        {"done", HelperOutcome::done, 0},
        {"no coordinator", HelperOutcome::no_coordinator, 3},
        {"a job refusal telling of a running update",
         std::unexpected(os::IoError::with_payload(os::IoErrorKind::other, JobRefusal{running_text}, running_text)), 4},
        {"a running update telling of a job",
         std::unexpected(os::IoError::with_payload(os::IoErrorKind::other, AlreadyRunning{}, job_text)), 5},
        {"a plain error telling of a job", std::unexpected(os::IoError(os::IoErrorKind::other, job_text)), 1},
        {"a plain error telling of a running update",
         std::unexpected(os::IoError(os::IoErrorKind::other, running_text)), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(update_helper_exit_code(c.outcome), c.code) << c.what;
}

TEST(UpdateHelper, AJobIsRefusedBeforeAnythingElse) {
    conn::testing::TempDir dir;
    struct Case {
        os::JobMembership membership;
        const char* starts;
    } cases[] = {
        {os::JobMembership::in_job, "Tarvo runs inside a Windows job, so the update could outlive it only by"},
        {os::JobMembership::unreadable, "whether Tarvo runs inside a Windows job could not be read"},
    };
    for (const auto& c : cases) {
        auto seams = seams_for(dir.path() / "tarvo-update.lock");
        seams.job = [&] { return c.membership; };
        bool ran = false;
        // A refusal has to leave two traces untouched: the pipeline flag stays false and no lock
        // file appears, which shows that the job check comes before both.
        auto outcome = run_update_helper("0.805.1", answering(HelperOutcome::done, &ran), seams);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().payload<JobRefusal>(), nullptr);
        EXPECT_TRUE(outcome.error().text().starts_with(c.starts)) << outcome.error().text();
        EXPECT_EQ(update_helper_exit_code(outcome), 4);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(fs::exists(dir.path() / "tarvo-update.lock")) << "the lock was not taken";
    }
}

TEST(UpdateHelper, RunsThePipelineUnderTheLockAndLetsItGo) {
    conn::testing::TempDir dir;
    const fs::path lock = dir.path() / "tarvo-update.lock";
    // Starts empty, so a pipeline that never ran fails the comparison with `held` below.
    std::optional<UpdateLockState> during;
    std::string version;
    OrdinaryUpdatePipeline pipeline =
        [&](std::string given) -> boost::asio::awaitable<std::expected<HelperOutcome, os::IoError>> {
        version = given;
        // Another process's view of the lock while the pipeline runs.
        const pid_t child = ::fork();
        // _exit() leaves without running the test program's exit handlers or flushing its copied
        // buffers. An error from the state check is not equal to `held` either, so it also ends as
        // 1.
        if (child == 0) ::_exit(update_lock_state(lock) == UpdateLockState::held ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        during = WEXITSTATUS(status) == 0 ? UpdateLockState::held : UpdateLockState::free;
        co_return HelperOutcome::no_coordinator;
    };
    auto outcome = run_update_helper("0.805.1", pipeline, seams_for(lock));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    EXPECT_EQ(*outcome, HelperOutcome::no_coordinator);
    EXPECT_EQ(version, "0.805.1");
    EXPECT_EQ(during, UpdateLockState::held);
    // The lock is given back although the outcome was no_coordinator, not done.
    EXPECT_EQ(update_lock_state(lock), UpdateLockState::free);

    // Held elsewhere: 19 pauses, then AlreadyRunning, and the pipeline never runs.
    LockHolder holder(lock);
    ASSERT_TRUE(holder.holding());
    std::vector<milliseconds> pauses;
    bool ran = false;
    auto refused = run_update_helper("0.805.1", answering(HelperOutcome::done, &ran), seams_for(lock, &pauses));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(update_helper_exit_code(refused), 5);
    EXPECT_EQ(pauses.size(), 19U);
    EXPECT_FALSE(ran);
}

TEST(UpdateHelper, AnUnordinaryTokenIsRefused) {
    conn::testing::TempDir dir;
    auto seams = seams_for(dir.path() / "tarvo-update.lock");
    // The text of the token check reaches the caller unchanged and without a payload, so the exit
    // code is the general 1.
    seams.ordinary_token = [] { return std::expected<void, std::string>(std::unexpect, "not ordinary"); };
    auto outcome = run_update_helper("0.805.1", answering(HelperOutcome::done), seams);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "not ordinary");
    EXPECT_EQ(update_helper_exit_code(outcome), 1);
}

TEST(UpdateLock, ItsPathIsBesideTheDaemonFolder) {
    // The lock goes into the parent of daemon_dir: from .../tarvo/bin the last part is dropped and
    // tarvo-update.lock is added to .../tarvo.
    FixedDaemonPaths paths{.daemon_dir = "/home/u/.local/share/tarvo/bin"};
    EXPECT_EQ(update_lock_path(paths), fs::path("/home/u/.local/share/tarvo/tarvo-update.lock"));
    // The root has no folder above it to hold the lock, so an error comes back instead of a path.
    paths.daemon_dir = "/";
    auto none = update_lock_path(paths);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text(), "missing fixed profile");
}
