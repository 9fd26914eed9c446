/*
 * Carries out an update of the local daemon from the client's side and reports each phase as a
 * snapshot. It first checks that an update is possible and starts a helper process, or follows an
 * update that already holds the update lock. It then polls the helper or the lock while reading
 * the daemon's state to guess the phase, and at the end confirms the new daemon or works out what
 * was left behind. Contact with the system goes through a set of replaceable functions, whose
 * native versions are built at the end.
 */
#include "localdaemon/update_run.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app_config.hpp"
#include "localdaemon/coordinator.hpp"
#include "localdaemon/execution.hpp"
#include "localdaemon/installer_settings.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "os/process_identity.hpp"

namespace tarvo::shell {
namespace {

namespace asio = boost::asio;
namespace localdaemon = conn::localdaemon;
using Phase = localdaemon::LocalDaemonUpdatePhase;
using Kind = ExecutionStatus::Kind;
using CapabilityAnswer = std::expected<std::optional<conn::Capability>, os::IoError>;

constexpr std::string_view kStoppedPartway =
    "the update stopped partway; it is finished or undone at the next logon start or install of the "
    "daemon (log in again, or install it again in Tarvo)";
// The helper's exit code when another update holds the update lock.
constexpr int kAlreadyRunningExit = 5;

// Used in two places: when the running daemon offers no update capability, and when the helper
// ends with exit code 3.
constexpr std::string_view kTooOld =
    "this daemon is too old to update in place; uninstall it in Tarvo and install it again";

// Escapes only quotes and backslashes, so a"b becomes "a\"b" with its outer quotes. Control
// characters pass unchanged, which is enough for messages but is not JSON.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The start time is compared along with the process id, because the system may give a finished
// process's id to a new one. With no old daemon on record the answer is false.
bool same_process(const ExecutionStatus& status, const std::optional<DaemonProcess>& old) {
    return old && status.kind == Kind::Standard && status.pid == old->pid && status.start_time == old->start_time;
}

// One update from the first check to the final snapshot. Its coroutines use the members through
// `this`, so the object must stay in place until the call operator has finished. Use it for one
// run only, since the state is not reset.
class Run {
public:
    Run(LocalUpdateRun state, UpdatePublisher publisher, LocalUpdateSeams seams)
        : r_(std::move(state)), publisher_(std::move(publisher)), seams_(std::move(seams)) {}

    // The token and the lock are checked first. A free lock leads to the full checks and a helper
    // of our own, a held one to following the other update; both paths then meet in
    // watch_and_settle.
    asio::awaitable<LocalDaemonUpdate> operator()() {
        if (auto token = seams_.ordinary_token(); !token)
            co_return end(Phase::refused, "the update needs Tarvo started normally, not as administrator (" +
                                              token.error() + ")");
        auto lock = seams_.lock_state();
        if (!lock) co_return end(Phase::refused, "the update lock could not be read (" + lock.error().text() + ")");
        if (*lock == localdaemon::UpdateLockState::held) {
            co_await follow();
        } else if (auto ended = co_await check_and_start()) {
            // A value here is a final snapshot that has already been published. An empty result
            // means that the helper was started.
            co_return *ended;
        }
        co_return co_await watch_and_settle();
    }

private:
    // Publishes the closing snapshot and returns it, so callers can write `co_return end(...)`.
    // Nothing may be published after it.
    LocalDaemonUpdate end(Phase phase, std::optional<std::string> message = std::nullopt) {
        r_.snapshot = localdaemon::next_update_snapshot(r_.snapshot, phase, std::move(message));
        publish_update_snapshot(publisher_, r_.snapshot);
        return r_.snapshot;
    }
    void advance(Phase phase) {
        // observe_round asks for the same phase round after round; this line keeps each repeat
        // from publishing another snapshot.
        if (r_.snapshot.phase == phase) return;
        r_.snapshot = localdaemon::next_update_snapshot(r_.snapshot, phase, std::nullopt);
        publish_update_snapshot(publisher_, r_.snapshot);
    }

    // Steps 3 to 8: none once the helper runs, else the final snapshot.
    asio::awaitable<std::optional<LocalDaemonUpdate>> check_and_start() {
        // Three outcomes: an error means the folder could not be checked, true means unfinished
        // work is there, and false lets the update go on. An update on top of unfinished work is
        // not started.
        auto leftovers = seams_.interrupted_work();
        if (!leftovers)
            co_return end(Phase::refused, "could not check the daemon folder (" + leftovers.error().text() + ")");
        if (*leftovers)
            co_return end(Phase::recovery_required,
                          "an earlier install, update or start of the daemon was interrupted; it is finished or "
                          "undone at the next logon start or install of the daemon (log in again, or install it "
                          "again in Tarvo), then update");
        const ExecutionStatus status = co_await seams_.status();
        if (status.kind == Kind::Administrator)
            co_return end(Phase::refused, "not available for administrator daemons yet");
        if (status.kind == Kind::Stopped) co_return end(Phase::refused, "the daemon is not running");
        if (status.kind == Kind::Unknown)
            co_return end(Phase::refused, "the daemon could not be identified (" + status.text + ")");
        // The answer has two layers. An error means that the coordinator did not reply, while an
        // empty value means that the daemon has none, which is reported as too old.
        auto capability = co_await seams_.capability();
        if (!capability)
            co_return end(Phase::refused,
                          "the daemon's update coordinator did not answer (" + capability.error().text() + ")");
        if (!*capability) co_return end(Phase::refused, std::string(kTooOld));
        // The status and the capability are read one after the other. Different process ids mean
        // that the daemon was replaced in between, so the two answers do not describe the same
        // process.
        if ((*capability)->pid != status.pid)
            co_return end(Phase::refused, "the daemon changed while it was checked");
        const auto running = localdaemon::try_parse_release_version((*capability)->version);
        if (!running)
            co_return end(Phase::refused, "the daemon's update coordinator did not answer (noncanonical release version)");
        // Set without publishing; the version travels with the next snapshot, also when that one
        // is a refusal.
        r_.snapshot.from_version = (*capability)->version;
        auto release = co_await seams_.release_version();
        if (!release)
            co_return end(Phase::refused, "the release could not be read (" + release.error().text() + ")");
        const auto offered = localdaemon::try_parse_release_version(*release);
        if (!offered) co_return end(Phase::refused, "the release could not be read (noncanonical release version)");
        r_.snapshot.expected_version = *release;
        // Parsed versions are compared, not their texts. Both an equal and a newer running version
        // end here, so the helper starts only for a real step up.
        if (*running > *offered)
            co_return end(Phase::refused, "the daemon runs " + *r_.snapshot.from_version +
                                              ", which is newer than the release " + *release);
        if (*running == *offered)
            co_return end(Phase::refused, "the daemon already runs " + *r_.snapshot.from_version + ", the newest release");
        // The last point at which a refusal leaves everything as it was. The helper may be started
        // without a handle to poll; the watch then has an empty helper and goes by the lock.
        auto helper = seams_.spawn_helper();
        if (!helper) co_return end(Phase::refused, "the update could not be started (" + helper.error().text() + ")");
        r_.watch = UpdateWatch{std::move(*helper), false};
        // Remembered so that the watch can tell the old daemon from its successor.
        r_.old_daemon = DaemonProcess{status.pid, status.start_time};
        co_return std::nullopt;
    }

    // Step 9: an update another process runs, followed through the lock.
    asio::awaitable<void> follow() {
        // The lock was seen held a moment ago, so lock_seen starts as true. If it is free at the
        // first poll, the watch ends at once and does not wait for the grace time.
        r_.watch = UpdateWatch{std::nullopt, true};
        // A failed read is tolerated, because the other update runs anyway. The expected version
        // then stays empty, and confirmation asks for the release again.
        if (auto release = co_await seams_.release_version()) r_.snapshot.expected_version = *release;
        const ExecutionStatus status = co_await seams_.status();
        if (status.kind != Kind::Standard) co_return;
        const auto seen = observe_coordinator_version(co_await seams_.capability(), r_.snapshot.expected_version,
                                                      status.pid);
        // Only a daemon that is still behind is recorded as the old one. If it already has the
        // expected version it may be the new daemon, and recording it would make confirmation fail
        // with "the old daemon still runs".
        if (seen.kind == CoordinatorVersion::Kind::Older) {
            r_.snapshot.from_version = seen.version;
            r_.old_daemon = DaemonProcess{status.pid, status.start_time};
        }
    }

    asio::awaitable<LocalDaemonUpdate> watch_and_settle() {
        // The clock starts after the checks, so slow answers there do not use up the lock grace or
        // the watch limit.
        r_.watch_start = seams_.now();
        for (;;) {
            const auto outcome =
                poll_update_watch(r_.watch, seams_, seams_.now() - r_.watch_start, r_.timings.lock_grace);
            if (!outcome.running) {
                r_.exit_code = outcome.exit_code;
                break;
            }
            // Checked only after the poll says that the update is still running, so an end noticed
            // in the same round wins over the limit.
            if (seams_.now() - r_.watch_start >= r_.timings.watch_limit)
                co_return end(Phase::recovery_required,
                              "the update has not finished after 15 minutes and may still be running; look at the "
                              "daemon's version again later, and in tarvod.log");
            co_await observe_round();
            co_await seams_.pause(r_.timings.pause);
        }
        // The helper is no longer polled, so its handle is let go before the slower confirmation.
        r_.watch.helper.reset();
        // A nonzero exit code means that the helper failed, so there is no new daemon to wait for
        // and the state is analysed directly.
        if (r_.exit_code && *r_.exit_code != 0) co_return co_await analyse();
        advance(Phase::verifying);
        if (co_await confirm()) co_return end(Phase::complete);
        // Exit code 0 claims success, so a daemon that cannot be confirmed calls for recovery.
        // Without an exit code only the end of the watch is known, and analyse() can still find
        // that nothing changed or that the update was undone.
        if (r_.exit_code)
            co_return end(Phase::recovery_required, "the new daemon could not be confirmed (" + r_.last_failure +
                                                        "); " + std::string(kStoppedPartway));
        co_return co_await analyse();
    }

    // Derives the phase from what the daemon looks like now, because the helper reports nothing
    // but its exit code. A typical run goes from checking to shutting_down or starting, and then
    // to verifying.
    asio::awaitable<void> observe_round() {
        const ExecutionStatus status = co_await seams_.status();
        switch (status.kind) {
            case Kind::Standard:
                if (same_process(status, r_.old_daemon)) break;
                // A process other than the old one is running. If the old one is known, or an
                // earlier round saw the daemon go down, this must be its successor.
                if (r_.old_daemon || r_.snapshot.phase != Phase::checking) {
                    advance(Phase::verifying);
                    break;
                }
                {
                    // Reached while following another update whose old daemon was not identified.
                    // The version decides whether this process is the new daemon or the old one,
                    // which is then recorded for the next rounds.
                    const auto seen = observe_coordinator_version(co_await seams_.capability(),
                                                                  r_.snapshot.expected_version, status.pid);
                    if (seen.kind == CoordinatorVersion::Kind::Reached) {
                        advance(Phase::verifying);
                    } else if (seen.kind == CoordinatorVersion::Kind::Older) {
                        if (!r_.snapshot.from_version) r_.snapshot.from_version = seen.version;
                        r_.old_daemon = DaemonProcess{status.pid, status.start_time};
                    }
                }
                break;
            case Kind::Stopped:
                advance(Phase::starting);
                break;
            case Kind::Unknown:
                // An unidentifiable daemon is taken as one that is closing, but only from
                // checking. In a later phase it says nothing new and must not set the phase back.
                if (r_.snapshot.phase == Phase::checking) advance(Phase::shutting_down);
                break;
            case Kind::Administrator:
                break;
        }
    }

    // Step 12: true once the new daemon is confirmed.
    asio::awaitable<bool> confirm() {
        // Even a setting of 0 gives one attempt. Pauses fall between attempts, so 3 attempts wait
        // twice.
        const std::uint64_t attempts = std::max<std::uint64_t>(1, r_.timings.confirmation_attempts);
        for (std::uint64_t attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) co_await seams_.pause(r_.timings.pause);
            if (auto reason = co_await confirmation_failure()) {
                // Each failure replaces the one before it, and the message to the user names the
                // last.
                r_.last_failure = std::move(*reason);
                continue;
            }
            co_return true;
        }
        co_return false;
    }

    // Answers the reason why the new daemon is not confirmed yet, or nothing once it is. The
    // checks run from leftovers through the process to its version, and only the final success
    // writes to the snapshot.
    asio::awaitable<std::optional<std::string>> confirmation_failure() {
        auto leftovers = seams_.interrupted_work();
        if (!leftovers) co_return leftovers.error().text();
        if (*leftovers) co_return "a start marker or journal is still left";
        const ExecutionStatus status = co_await seams_.status();
        if (status.kind != Kind::Standard) co_return to_string(status);
        if (same_process(status, r_.old_daemon)) co_return "the old daemon still runs";
        auto capability = co_await seams_.capability();
        if (!capability) co_return capability.error().text();
        if (!*capability) co_return "the new daemon has no update coordinator";
        if ((*capability)->pid != status.pid) co_return "the new daemon's coordinator names another process";
        const std::string reported = (*capability)->version;
        // An empty expected version never equals the reported one, so that case goes on to the
        // release check below.
        bool confirmed = r_.snapshot.expected_version == reported;
        if (!confirmed) {
            // The release may have moved on during the update. With 1.4.0 expected, a daemon
            // reporting 1.5.0 is still confirmed if the release now reads 1.5.0. A failed read
            // confirms nothing.
            auto release = co_await seams_.release_version();
            confirmed = release && *release == reported;
        }
        if (!confirmed) co_return "the new daemon reports " + reported;
        r_.snapshot.expected_version = reported;
        r_.snapshot.version = reported;
        co_return std::nullopt;
    }

    // Step 13: the update ended without a confirmed new daemon.
    asio::awaitable<LocalDaemonUpdate> analyse() {
        auto leftovers = seams_.interrupted_work();
        // A folder that cannot be checked counts as having leftovers, so doubt leads to the
        // recovery message.
        const bool left = !leftovers || *leftovers;
        const ExecutionStatus status = co_await seams_.status();
        std::optional<std::string> running;
        if (status.kind == Kind::Standard) {
            auto capability = co_await seams_.capability();
            // The version counts only if the coordinator belongs to the very process that the
            // status named.
            if (capability && *capability && (*capability)->pid == status.pid) running = (*capability)->version;
        }
        if (!running || left || !r_.snapshot.from_version || *running != *r_.snapshot.from_version)
            co_return end(Phase::recovery_required, std::string(kStoppedPartway));
        // The same process still runs, so the daemon was never stopped and the exit code can only
        // explain why. The old version in a different process means that it was stopped and
        // brought back, which the last message reports as undone.
        if (same_process(status, r_.old_daemon)) {
            if (!r_.exit_code)
                co_return end(Phase::refused, "an update that was already running ended without changing the daemon; "
                                              "tarvod.log has the reason where it could be written");
            if (*r_.exit_code == 3) co_return end(Phase::refused, std::string(kTooOld));
            if (*r_.exit_code == 4)
                co_return end(Phase::refused,
                              "Tarvo runs inside a job of the system (or its job could not be read), which would "
                              "end the update with it; quit Tarvo, start it again and update again");
            co_return end(Phase::refused, "the update stopped before it changed anything; tarvod.log has the "
                                          "reason where it could be written");
        }
        co_return end(Phase::refused, "the update failed and was undone: the previous daemon runs again; tarvod.log "
                                      "has the reason where it could be written");
    }

    LocalUpdateRun r_;
    UpdatePublisher publisher_;
    LocalUpdateSeams seams_;
};

}  // namespace

// The text ends up in failure messages. Process 4120 gives Standard(4120); the start time is left
// out.
std::string to_string(const ExecutionStatus& status) {
    switch (status.kind) {
        case Kind::Standard:
            return "Standard(" + std::to_string(status.pid) + ")";
        case Kind::Administrator:
            return "Administrator";
        case Kind::Stopped:
            return "Stopped";
        case Kind::Unknown:
            break;
    }
    return "Unknown(" + quoted_text(status.text) + ")";
}

// Compares the daemon's reported version with the expected one. With 1.4.0 expected, 1.3.0 is
// Older and 1.4.0 is Reached. A missing answer, another process id or an unreadable version gives
// the default value, which callers treat as no information.
CoordinatorVersion observe_coordinator_version(const CapabilityAnswer& capability,
                                               const std::optional<std::string>& expected, std::uint32_t pid) {
    if (!capability || !*capability || (*capability)->pid != pid) return {};
    const std::string& version = (*capability)->version;
    // With nothing to compare against, the version is reported as Older, so the caller can still
    // record it and its process.
    if (!expected) return {CoordinatorVersion::Kind::Older, version};
    const auto have = localdaemon::try_parse_release_version(version);
    const auto want = localdaemon::try_parse_release_version(*expected);
    if (!have || !want) return {};
    if (*have < *want) return {CoordinatorVersion::Kind::Older, version};
    return {CoordinatorVersion::Kind::Reached, {}};
}

// One poll without waiting. The helper's exit is the better source and is used while there is a
// helper; otherwise the lock decides. A default outcome means that the update is still running,
// and the watch is altered in place to carry the change of source to the next round.
WatchOutcome poll_update_watch(UpdateWatch& watch, const LocalUpdateSeams& seams,
                               std::chrono::steady_clock::duration since_start, std::chrono::milliseconds lock_grace) {
    if (watch.helper) {
        auto exited = (*watch.helper)();
        // The helper can no longer be polled, but it may still be working. The watch turns to the
        // lock, with lock_seen false because nobody has seen it held yet.
        if (!exited) {
            watch = UpdateWatch{std::nullopt, false};
            return {};
        }
        // The inner value is empty for as long as the helper runs.
        if (!*exited) return {};
        // Another update won the race for the lock. Its holder is followed from now on, and the
        // lock counts as seen because the helper found it held.
        if (**exited == kAlreadyRunningExit) {
            watch = UpdateWatch{std::nullopt, true};
            return {};
        }
        return {false, **exited};
    }
    auto lock = seams.lock_state();
    // A lock that cannot be read may hide a running update: it counts as held, and the watch
    // limit still bounds the wait.
    if (!lock || *lock == localdaemon::UpdateLockState::held) {
        watch.lock_seen = true;
        return {};
    }
    // A free lock means the end only if it was held before or the grace time is over. With a grace
    // of 10 seconds, an unseen lock that is free after 4 seconds keeps the watch going, and after
    // 10 it ends without an exit code.
    if (watch.lock_seen || since_start >= lock_grace) return {false, std::nullopt};
    return {};
}

asio::awaitable<LocalDaemonUpdate> run_local_update(LocalDaemonUpdate snapshot, UpdatePublisher publisher,
                                                    LocalUpdateSeams seams, LocalUpdateTimings timings) {
    LocalUpdateRun state;
    state.snapshot = std::move(snapshot);
    state.timings = timings;
    // The object lives in this coroutine's frame. Returning its awaitable without awaiting it here
    // would destroy the object while its coroutine still uses it.
    Run run(std::move(state), std::move(publisher), std::move(seams));
    co_return co_await run();
}

// Turns the platform's status into the one used here. A failure to find the paths or to read the
// process becomes Unknown with the reason as its text.
asio::awaitable<ExecutionStatus> native_execution_status() {
    auto paths = localdaemon::fixed_daemon_paths();
    if (!paths) co_return ExecutionStatus{Kind::Unknown, 0, 0, paths.error()};
    const auto status = co_await localdaemon::windows_execution_status(*paths, localdaemon::daemon_port());
    using State = localdaemon::WindowsExecutionStatus::State;
    switch (status.state) {
        case State::NotRunning:
            co_return ExecutionStatus{Kind::Stopped, 0, 0, {}};
        case State::Elevated:
            co_return ExecutionStatus{Kind::Administrator, 0, 0, {}};
        case State::Running: {
            const std::uint32_t pid = status.process_id.value_or(0);
            auto process = os::open_process(static_cast<os::ProcessId>(pid));
            // The start time is what makes the process recognisable later. If the process ends
            // before it is read, the result is Unknown and not Stopped, and the next poll sees
            // more.
            auto started = process ? os::process_creation_time(*process)
                                   : std::expected<std::uint64_t, os::SystemError>(std::unexpected(process.error()));
            if (!started) co_return ExecutionStatus{Kind::Unknown, 0, 0, started.error().message};
            co_return ExecutionStatus{Kind::Standard, pid, *started, {}};
        }
        case State::Unknown:
            break;
    }
    co_return ExecutionStatus{Kind::Unknown, 0, 0, status.message.value_or("unknown state")};
}

// True as soon as one of the known names exists in the daemon folder. The files are not opened,
// since their presence alone marks unfinished work.
std::expected<bool, os::IoError> check_interrupted_work() {
    auto paths = localdaemon::fixed_daemon_paths();
    if (!paths) return std::unexpected(os::IoError(os::IoErrorKind::other, paths.error()));
    for (std::string_view name : localdaemon::kUnfinishedWorkNames) {
        std::error_code error;
        // Looks at the entry itself and does not follow links, so a link with a missing target
        // still counts as present.
        const auto status = std::filesystem::symlink_status(paths->daemon_dir / name, error);
        // A missing entry is the normal case and may be reported as an error code; any other error
        // must not pass for "nothing left".
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected(os::IoError(os::IoErrorKind::other, error.message()));
        if (!error && status.type() != std::filesystem::file_type::not_found) return true;
    }
    return false;
}

// Connects the update to the real system. The steps above call only these functions, so each can
// be replaced on its own.
LocalUpdateSeams native_local_update_seams() {
    LocalUpdateSeams seams;
    seams.ordinary_token = localdaemon::check_ordinary_process_token;
    seams.lock_state = [] { return localdaemon::update_lock_state(); };
    seams.interrupted_work = check_interrupted_work;
    seams.status = native_execution_status;
    seams.capability = localdaemon::fetch_coordinator_capability;
    seams.release_version = [] {
        // Settings that cannot be parsed do not stop the call here; the release source is then
        // built from empty values.
        auto deployment = parse_deployment_settings(compiled_deployment_settings());
        return localdaemon::fetch_release_daemon_version(
            deployment ? localdaemon::release_source(deployment->update_origin, deployment->update_pubkey)
                       : localdaemon::release_source({}, {}));
    };
    seams.spawn_helper = []() -> std::expected<std::optional<HelperPoll>, os::IoError> {
        auto helper = localdaemon::spawn_update_helper();
        if (!helper) return std::unexpected(helper.error());
        // Success without a handle: the outer result holds an empty poll, and the caller watches
        // the lock instead.
        if (!*helper) return std::optional<HelperPoll>{};
        // The handle is shared so that copies of the poll function refer to the same one. It is
        // released when the last copy goes, which the watch does by resetting its helper.
        auto held = std::make_shared<localdaemon::HelperHandle>(std::move(**helper));
        return std::optional<HelperPoll>(HelperPoll([held] { return localdaemon::poll_helper_exit(*held); }));
    };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    // Waits on the coroutine's own executor and leaves the thread free. The lambda has no
    // captures; captured values would live in the lambda object and not in the coroutine's frame.
    seams.pause = [](std::chrono::milliseconds time) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(time);
        co_await timer.async_wait(asio::use_awaitable);
    };
    return seams;
}

LocalUpdateProcedure native_local_update() {
    return [](LocalDaemonUpdate snapshot, UpdatePublisher publisher) -> asio::awaitable<void> {
        // The returned snapshot is dropped because it has already been published. The functions
        // are built anew for each run, so no state passes from one update to the next.
        co_await run_local_update(std::move(snapshot), std::move(publisher), native_local_update_seams());
    };
}

}  // namespace tarvo::shell
