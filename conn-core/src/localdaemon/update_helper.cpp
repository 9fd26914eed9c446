/*
 * Starts an ordinary update in a process of its own, which can outlive the caller, and provides
 * the code that process runs. The caller spawns the helper, polls its handle for an exit code, or
 * drops the handle and leaves the helper running. Inside the helper, the job and token checks come
 * first, then the update lock is taken and held while the pipeline runs, and the outcome becomes
 * the exit code that the poll reads. The remaining functions turn daemon, folder and download
 * checks into the I/O error type used here.
 */
#include "localdaemon/update_helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <variant>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/installer_settings.hpp"
#include "localdaemon/outgoing_identity.hpp"
#include "os/folders.hpp"
#include "os/restart.hpp"

extern char** environ;

namespace tarvo::conn::localdaemon {
namespace {

os::IoError other(std::string text) { return os::IoError(os::IoErrorKind::other, std::move(text)); }

os::IoError from_errno(std::string_view action) {
    // Read first, because building the strings below may change errno.
    const int code = errno;
    return os::IoError::from_system(os::SystemError{code, std::string(action) + " (" + std::strerror(code) + ")"});
}

constexpr std::string_view kInJob =
    "Tarvo runs inside a Windows job, so the update could outlive it only by breaking away; quit Tarvo, start it "
    "again from the Start menu and update again";
constexpr std::string_view kJobUnreadable =
    "whether Tarvo runs inside a Windows job could not be read, so the update cannot be sure to outlive it; quit "
    "Tarvo, start it again from the Start menu and update again";

// Waits for a helper that its watcher let go, on a thread of its own, so that it is reaped.
void reap_later(int pidfd, pid_t pid) {
    // An exited child stays a zombie until its parent waits for it. The detached thread does that
    // wait, so the caller does not block.
    std::thread([pidfd, pid] {
        siginfo_t info{};
        if (pidfd >= 0) {
            // The descriptor belongs to this thread now and is closed after the wait. Only an
            // interrupted wait is repeated.
            while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
            }
            ::close(pidfd);
        } else {
            // Without a descriptor the pid is used; it cannot be reused before this wait has
            // reaped the child.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
}

}  // namespace

// ---- the update lock -------------------------------------------------------------------------

std::expected<std::filesystem::path, os::IoError> update_lock_path(const FixedDaemonPaths& paths) {
    const auto parent = paths.daemon_dir.parent_path();
    // A bare relative name has an empty parent and "/" is its own parent; neither leaves a place
    // beside the daemon folder. For "/p/daemon" the lock is "/p/tarvo-update.lock".
    if (parent.empty() || parent == paths.daemon_dir) return std::unexpected(other("missing fixed profile"));
    return parent / "tarvo-update.lock";
}

std::expected<std::filesystem::path, os::IoError> update_lock_path() {
    auto paths = fixed_daemon_paths();
    if (!paths) return std::unexpected(other(paths.error()));
    return update_lock_path(*paths);
}

std::expected<UpdateLockState, os::IoError> update_lock_state(const std::filesystem::path& lock) {
    // A probe only: it creates nothing and keeps nothing open, so the answer may be outdated as
    // soon as it is returned. Use take_update_lock to own the lock.
    auto opened = os::open_held_with(lock, os::HeldOpen{.sharing = os::Sharing::read});
    if (opened) return UpdateLockState::free;
    if (os::is_lock_busy_error(opened.error())) return UpdateLockState::held;
    // The file is created by the first take, so a missing one means nobody holds the lock.
    if (opened.error().kind() == os::IoErrorKind::not_found) return UpdateLockState::free;
    return std::unexpected(opened.error());
}

std::expected<UpdateLockState, os::IoError> update_lock_state() {
    auto path = update_lock_path();
    if (!path) return std::unexpected(path.error());
    return update_lock_state(*path);
}

// The lock lasts as long as the returned file is held. Only a busy lock is retried; other errors
// return at once. There is no pause after the last attempt, so n attempts wait n - 1 times.
std::expected<os::HeldFile, os::IoError> take_update_lock(const std::filesystem::path& lock, const Pause& pause) {
    for (int attempt = 1;; ++attempt) {
        auto held = os::open_held_with(
            lock, os::HeldOpen{.write = true, .creation = os::Creation::open_or_create, .sharing = os::Sharing::none});
        if (held || !os::is_lock_busy_error(held.error())) return held;
        if (attempt == kLockAttempts) return std::unexpected(io_error_already_running(os::IoErrorKind::other));
        if (pause) pause(kLockPause);
        else std::this_thread::sleep_for(kLockPause);
    }
}

// ---- the job check ---------------------------------------------------------------------------

std::expected<void, os::IoError> check_not_in_job(const JobMembershipCheck& membership) {
    switch (membership()) {
        case os::JobMembership::not_in_job:
            return {};
        case os::JobMembership::in_job:
            return std::unexpected(io_error_from_job_refusal(os::IoErrorKind::other, JobRefusal{std::string(kInJob)}));
        case os::JobMembership::unreadable:
            // An unreadable answer is refused like membership itself, since the helper could then
            // be ended together with the job.
            break;
    }
    return std::unexpected(io_error_from_job_refusal(os::IoErrorKind::other, JobRefusal{std::string(kJobUnreadable)}));
}

// ---- the helper process ----------------------------------------------------------------------

HelperHandle::~HelperHandle() {
    // Dropping the handle does not end the helper. An unreaped child passes to the background
    // thread together with its descriptor, so closing it here as well would be a double close.
    if (pid_ > 0 && !reaped_) reap_later(pidfd_, pid_);
    else if (pidfd_ >= 0) ::close(pidfd_);
}

// The source is left with pid 0 and descriptor -1, which makes its destructor do nothing.
HelperHandle::HelperHandle(HelperHandle&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(std::exchange(other.pid_, 0)), reaped_(other.reaped_) {}

HelperHandle& HelperHandle::operator=(HelperHandle&& other) noexcept {
    if (this != &other) {
        // Takes over the old child, so that it is released by the destructor at the end of this
        // block instead of being overwritten and lost.
        HelperHandle dropped(std::move(*this));
        pidfd_ = std::exchange(other.pidfd_, -1);
        pid_ = std::exchange(other.pid_, 0);
        reaped_ = other.reaped_;
    }
    return *this;
}

std::expected<std::optional<HelperHandle>, os::IoError> spawn_update_helper(const std::filesystem::path& executable) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Keeps the helper from inheriting this process's other descriptors, such as open locks or
    // sockets, which would otherwise stay open as long as it runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The new session detaches the helper from the caller's terminal. Blocked and ignored signals
    // survive an exec, so the mask is emptied and the default actions are restored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // argv needs writable character pointers, so both strings are local copies that live past the
    // spawn.
    std::string path = executable.string();
    std::string flag(kOrdinaryUpdateSwitch);
    char* argv[] = {path.data(), flag.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // posix_spawn returns its error number instead of setting errno, so it is stored there for
        // from_errno.
        errno = failed;
        return std::unexpected(from_errno("could not start the update helper " + path));
    }
    // The child is not reaped before this, so its id still names it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The helper is already running, so this is no failure: the empty optional says that it
    // started but cannot be watched, and it is reaped by pid.
    if (pidfd < 0) {
        reap_later(-1, pid);
        return std::optional<HelperHandle>();
    }
    return std::optional<HelperHandle>(HelperHandle(pidfd, pid));
}

std::expected<std::optional<HelperHandle>, os::IoError> spawn_update_helper() {
    auto executable = os::current_executable();
    if (!executable) return std::unexpected(other("could not start the update helper: " + executable.error()));
    return spawn_update_helper(*executable);
}

std::expected<std::optional<int>, os::IoError> poll_helper_exit(HelperHandle& helper) {
    // A child can be reaped once, so the exit code is handed out by one call only and the caller
    // must keep it.
    if (helper.reaped_) return std::unexpected(other("the update helper was already reaped"));
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(helper.pidfd_), &info, WEXITED | WNOHANG) != 0)
        return std::unexpected(from_errno("could not wait for the update helper"));
    // With WNOHANG a running child also gives success; the zeroed si_pid tells the two cases
    // apart.
    if (info.si_pid == 0) return std::optional<int>();
    // From here on the destructor only closes the descriptor.
    helper.reaped_ = true;
    // Follows the shell convention: exit code 3 stays 3, and death by signal 9 gives 137.
    return std::optional<int>(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
}

// ---- the helper mode -------------------------------------------------------------------------

std::expected<HelperOutcome, os::IoError> run_update_helper(std::string release_version,
                                                            const OrdinaryUpdatePipeline& pipeline,
                                                            const UpdateHelperSeams& seams) {
    // Both checks come before the lock, so a refused helper never competes for it.
    if (auto job = check_not_in_job(seams.job); !job) return std::unexpected(job.error());
    if (auto ordinary = seams.ordinary_token(); !ordinary) return std::unexpected(other(ordinary.error()));
    auto path = seams.lock_path();
    if (!path) return std::unexpected(path.error());
    // Declared outside the try block, so the lock is held until the pipeline has ended, by result
    // or by exception.
    auto lock = take_update_lock(*path, seams.pause);
    if (!lock) return std::unexpected(lock.error());
    try {
        boost::asio::io_context runtime(1);
        auto result = boost::asio::co_spawn(runtime, pipeline(std::move(release_version)), boost::asio::use_future);
        // co_spawn only queues the pipeline; it runs on this thread, inside run. Calling get
        // before run would wait forever. An exception from the pipeline comes out of get.
        runtime.run();
        return result.get();
    } catch (const std::exception& fault) {
        return std::unexpected(other(std::string("the ordinary update failed unexpectedly: ") + fault.what()));
    }
}

// These numbers are what poll_helper_exit hands to the watching process, so both sides must agree
// on them. The payload decides between 4 and 5, and an error with neither gives 1.
int update_helper_exit_code(const std::expected<HelperOutcome, os::IoError>& outcome) {
    if (outcome) return *outcome == HelperOutcome::done ? 0 : 3;
    if (outcome.error().payload<JobRefusal>()) return 4;
    if (outcome.error().payload<AlreadyRunning>()) return 5;
    return 1;
}

// ---- checks of the update --------------------------------------------------------------------

std::expected<IdentifiedDaemon, os::IoError> locate_outgoing_daemon(const FixedDaemonPaths& paths) {
    auto owner = inspect_daemon_listener_owner(paths.daemon_dir / kDaemonExecutable, daemon_port());
    if (auto* refusal = std::get_if<std::string>(&owner)) return std::unexpected(other(*refusal));
    if (std::holds_alternative<NoListener>(owner)) return std::unexpected(other("fixed outgoing daemon not running"));
    return std::move(std::get<IdentifiedDaemon>(owner));
}

std::expected<void, os::IoError> check_exact_outgoing_daemon(const IdentifiedDaemon& daemon) {
    if (auto refusal = recheck_outgoing_daemon_identity(daemon, daemon_port())) return std::unexpected(other(*refusal));
    return {};
}

std::expected<void, os::IoError> check_update_startup_folder(const FixedDaemonPaths& paths) {
    if (auto ordinary = check_ordinary_process_token(); !ordinary) return std::unexpected(other(ordinary.error()));
    auto fresh = fixed_daemon_paths();
    if (!fresh) return std::unexpected(other(fresh.error()));
    // The paths are derived afresh and compared, so a caller cannot bring in other folders. The
    // startup folder is then also compared with the system's own answer.
    if (fresh->daemon_dir != paths.daemon_dir || fresh->log_file != paths.log_file ||
        fresh->startup_dir != paths.startup_dir)
        return std::unexpected(other("ordinary startup requires the fixed KnownFolder daemon/profile paths"));
    auto startup = os::known_folder_path(os::KnownFolder::startup, "autostart folder");
    if (!startup) return std::unexpected(other(startup.error()));
    if (*startup != paths.startup_dir) return std::unexpected(other("update requires fixed KnownFolder Startup"));
    return {};
}

std::expected<std::optional<SignedProvenance>, os::IoError> verify_daemon_download_io(
    std::span<const unsigned char> image, const Asset& asset, std::string_view feed_version, std::string_view floor,
    std::string_view signing_key) {
    auto verified = verify_daemon_download(image, asset, feed_version, floor, signing_key);
    if (!verified) return std::unexpected(other(to_string(verified.error())));
    // Success may still carry no provenance; the empty optional is passed on, and the caller must
    // handle it.
    return std::move(*verified);
}

}  // namespace tarvo::conn::localdaemon
