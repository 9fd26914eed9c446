#pragma once
// The process side of the local daemon update: the update lock file that every process of this
// program shares (held by the one helper that updates the daemon, tested by the windows), the
// job check, the helper process started with "--tarvo-ordinary-update" in a session of its own
// so that it outlives its window, its exit codes, and the checks of the outgoing daemon and the
// fixed folders that the update calls. Blocking calls; any thread.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance.hpp"
#include "os/held_file.hpp"
#include "os/io_error.hpp"
#include "os/job.hpp"
#include "records.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kOrdinaryUpdateSwitch = "--tarvo-ordinary-update";
inline constexpr int kLockAttempts = 20;
inline constexpr std::chrono::milliseconds kLockPause{100};

// ---- the update lock -------------------------------------------------------------------------

// "tarvo-update.lock" beside the daemon folder; "missing fixed profile" when it has no parent.
std::expected<std::filesystem::path, os::IoError> update_lock_path(const FixedDaemonPaths& paths);
std::expected<std::filesystem::path, os::IoError> update_lock_path();

enum class UpdateLockState { free, held };
// Opens the lock file for a test (existing only, shared), links not followed, and closes it:
// held when another opener holds it, free when it opened or does not exist. Anything else (a
// link at the path, a refused hold, denied access) is an error, never "free": an update
// running under such a file must not look finished.
std::expected<UpdateLockState, os::IoError> update_lock_state(const std::filesystem::path& lock);
std::expected<UpdateLockState, os::IoError> update_lock_state();

// Creates or opens the lock file, links not followed, and holds it alone for as long as the
// answer lives. A held lock is tried 20 times, 100 ms apart (`pause`); then `AlreadyRunning`.
// Any other failure is answered at once.
using Pause = std::function<void(std::chrono::milliseconds)>;
std::expected<os::HeldFile, os::IoError> take_update_lock(const std::filesystem::path& lock, const Pause& pause = {});

// ---- the job check ---------------------------------------------------------------------------

using JobMembershipCheck = std::function<os::JobMembership()>;
// In a job or unreadable: the `JobRefusal` with its text.
std::expected<void, os::IoError> check_not_in_job(const JobMembershipCheck& membership = os::process_job_membership);

// ---- the helper process ----------------------------------------------------------------------

// A started helper, held by a pidfd. Dropped while the helper still runs, the helper goes to a
// reaper thread that waits for it, so that no zombie stays. Move-only.
class HelperHandle {
public:
    HelperHandle() = default;
    HelperHandle(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}
    ~HelperHandle();
    HelperHandle(HelperHandle&& other) noexcept;
    HelperHandle& operator=(HelperHandle&& other) noexcept;
    HelperHandle(const HelperHandle&) = delete;
    HelperHandle& operator=(const HelperHandle&) = delete;
    pid_t pid() const { return pid_; }

private:
    friend std::expected<std::optional<int>, os::IoError> poll_helper_exit(HelperHandle& helper);
    int pidfd_ = -1;
    pid_t pid_ = 0;
    bool reaped_ = false;
};

// Starts `executable` (the running one by default) with the one switch, its standard streams on
// /dev/null, in a new session, with no other descriptor of this process. None: it runs, but
// could not be held (the reaper waits for it).
std::expected<std::optional<HelperHandle>, os::IoError> spawn_update_helper(const std::filesystem::path& executable);
std::expected<std::optional<HelperHandle>, os::IoError> spawn_update_helper();

// Without waiting: none while the helper runs, else its exit code (128 + the signal when a
// signal ended it).
std::expected<std::optional<int>, os::IoError> poll_helper_exit(HelperHandle& helper);

// ---- the helper mode -------------------------------------------------------------------------

enum class HelperOutcome { done, no_coordinator };
// The ordinary update itself, given this build's release version; run on the helper's runtime.
using OrdinaryUpdatePipeline =
    std::function<boost::asio::awaitable<std::expected<HelperOutcome, os::IoError>>(std::string)>;

// What the helper mode asks of the system; tests give their own.
struct UpdateHelperSeams {
    JobMembershipCheck job = os::process_job_membership;
    std::function<std::expected<void, std::string>()> ordinary_token = check_ordinary_process_token;
    std::function<std::expected<std::filesystem::path, os::IoError>()> lock_path = [] { return update_lock_path(); };
    Pause pause;
};

// The top of the helper: the job check, the ordinary token, the lock, then `pipeline` on a
// single-threaded runtime to its end; the lock is let go afterwards.
std::expected<HelperOutcome, os::IoError> run_update_helper(std::string release_version,
                                                            const OrdinaryUpdatePipeline& pipeline,
                                                            const UpdateHelperSeams& seams = {});

// 0 done, 3 no coordinator, 4 a `JobRefusal`, 5 `AlreadyRunning`, 1 any other failure; by the
// error's payload, never its text.
int update_helper_exit_code(const std::expected<HelperOutcome, os::IoError>& outcome);

// ---- checks of the update --------------------------------------------------------------------

// The installed daemon that owns the daemon port; "fixed outgoing daemon not running" when
// nobody listens.
std::expected<IdentifiedDaemon, os::IoError> locate_outgoing_daemon(const FixedDaemonPaths& paths);
// The daemon is still the one located.
std::expected<void, os::IoError> check_exact_outgoing_daemon(const IdentifiedDaemon& daemon);
// An ordinary process whose fixed paths are the system's own, with the logon folder where the
// system keeps it: else "update requires fixed KnownFolder Startup".
std::expected<void, os::IoError> check_update_startup_folder(const FixedDaemonPaths& paths);
// verify_daemon_download with its refusal as an I/O error.
std::expected<std::optional<SignedProvenance>, os::IoError> verify_daemon_download_io(
    std::span<const unsigned char> image, const Asset& asset, std::string_view feed_version, std::string_view floor,
    std::string_view signing_key);

}  // namespace tarvo::conn::localdaemon
