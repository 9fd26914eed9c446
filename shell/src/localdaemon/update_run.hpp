#pragma once
// The in-app update of the installed daemon as one procedure on the update thread: it checks
// that an update in place is possible and needed, starts the helper process that performs it
// (or follows one that already runs, through the update lock), watches the helper and the
// daemon, confirms the new daemon and ends the operation with one final snapshot. Everything
// it asks of the system is a seam, and so is the monotonic clock.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "local_update.hpp"
#include "localdaemon/update_helper.hpp"
#include "records.hpp"

namespace tarvo::shell {

// The execution status of the installed daemon: Standard carries the process id and its start
// time, so that a new process that reuses the old id is told apart.
struct ExecutionStatus {
    enum class Kind { Standard, Administrator, Stopped, Unknown };
    Kind kind = Kind::Unknown;
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    std::string text;  // Unknown
    bool operator==(const ExecutionStatus&) const = default;
};
// "Standard(1234)", "Administrator", "Stopped", "Unknown(\"why\")".
std::string to_string(const ExecutionStatus& status);

// The daemon process the update replaces: its id and start time.
struct DaemonProcess {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    bool operator==(const DaemonProcess&) const = default;
};

// What the coordinator reports against the version the update expects.
struct CoordinatorVersion {
    enum class Kind { Older, Reached, Unknown };
    Kind kind = Kind::Unknown;
    std::string version;  // Older
};

// One look at a started helper: none while it runs, else its exit code.
using HelperPoll = std::function<std::expected<std::optional<int>, os::IoError>()>;

// What tells the run that the update has ended: the helper while it can be polled, else the
// update lock (lock_seen: held at some point since the watch began).
struct UpdateWatch {
    std::optional<HelperPoll> helper;
    bool lock_seen = false;
};

struct WatchOutcome {
    bool running = true;
    std::optional<int> exit_code;  // finished with a code
};

struct LocalUpdateSeams {
    std::function<std::expected<void, std::string>()> ordinary_token;
    std::function<std::expected<conn::localdaemon::UpdateLockState, os::IoError>()> lock_state;
    std::function<std::expected<bool, os::IoError>()> interrupted_work;
    std::function<boost::asio::awaitable<ExecutionStatus>()> status;
    std::function<boost::asio::awaitable<std::expected<std::optional<conn::Capability>, os::IoError>>()>
        capability;
    std::function<boost::asio::awaitable<std::expected<std::string, os::IoError>>()> release_version;
    // The helper started: with a poll, or none when it runs but could not be held.
    std::function<std::expected<std::optional<HelperPoll>, os::IoError>()> spawn_helper;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pause;
};

// The system's own: the fixed paths, the update lock, the coordinator, the release feed, the
// helper process and the steady clock.
LocalUpdateSeams native_local_update_seams();

struct LocalUpdateTimings {
    std::chrono::milliseconds pause{500};
    std::chrono::milliseconds watch_limit{900'000};
    std::chrono::milliseconds lock_grace{30'000};
    std::uint64_t confirmation_attempts = 20;  // 0 counts as 1
};

// The working state of one run.
struct LocalUpdateRun {
    LocalDaemonUpdate snapshot;
    LocalUpdateTimings timings;
    std::optional<DaemonProcess> old_daemon;
    UpdateWatch watch;
    std::chrono::steady_clock::time_point watch_start{};
    std::optional<int> exit_code;
    std::string last_failure = "the new daemon did not answer";
};

// The installed daemon's status through the fixed paths; any failure is Unknown with its text.
boost::asio::awaitable<ExecutionStatus> native_execution_status();

// Whether an unfinished-work file exists in the daemon folder (links not followed).
std::expected<bool, os::IoError> check_interrupted_work();

CoordinatorVersion observe_coordinator_version(
    const std::expected<std::optional<conn::Capability>, os::IoError>& capability,
    const std::optional<std::string>& expected, std::uint32_t pid);

// One look at the watch. A lock that cannot be read counts as held.
WatchOutcome poll_update_watch(UpdateWatch& watch, const LocalUpdateSeams& seams,
                               std::chrono::steady_clock::duration since_start,
                               std::chrono::milliseconds lock_grace);

// Runs one operation to its end from its first snapshot; answers the final snapshot, already
// published.
boost::asio::awaitable<LocalDaemonUpdate> run_local_update(LocalDaemonUpdate snapshot, UpdatePublisher publisher,
                                                           LocalUpdateSeams seams, LocalUpdateTimings timings = {});

// run_local_update with the system's seams, as start_local_update runs it.
LocalUpdateProcedure native_local_update();

}  // namespace tarvo::shell
