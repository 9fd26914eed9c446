/*
 * Removes the daemon's autostart for one install target after stopping the daemon, or hands the
 * whole job to the installer script for WSL. The native path takes the install lock, runs the stop
 * command on a detached thread while the coroutine polls for its result, cleans up the launcher
 * and releases the lock. Failures of the stop and of the cleanup are collected instead of ending
 * the run, so the launcher is deleted even when the daemon would not stop. Only a busy lock or an
 * unusable install folder ends it before the stop.
 */
#include "localdaemon/uninstall.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/release_feed.hpp"
#include "localdaemon/script.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/wsl_install.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
// At this pace the 30 second limit allows about 1200 polls (30000 / 25).
constexpr auto kStopPoll = std::chrono::milliseconds(25);

// The stop's outcome as it is shared with the thread that runs it.
struct StopRun {
    // Guards the two fields below. Both are set under one hold of the lock, so whoever sees done
    // also sees the final message.
    std::mutex lock;
    bool done = false;
    // None once done is set means the stop succeeded.
    std::optional<std::string> message;
};

// None only when the command ran and no process was left. Processes 12 and 40 left over give
// "(process 12, 40)".
std::optional<std::string> stop_message(
    const std::expected<std::vector<pid_t>, std::string>& stopped) {
    if (!stopped) return "could not run the stop command (" + stopped.error() + ")";
    if (stopped->empty()) return std::nullopt;
    std::string pids;
    for (pid_t pid : *stopped) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    return "the stop command left the daemon running (process " + pids + ")";
}

// The stop command for the image, waited for at most kStopLimit.
asio::awaitable<std::optional<std::string>> run_stop_command(std::filesystem::path image) {
    // Shared ownership, because after a timeout the thread outlives this coroutine and still
    // writes its result here.
    auto run = std::make_shared<StopRun>();
    std::thread([run, image] {
        // Runs before the lock is taken, so the polls are not blocked while the command works.
        auto message = stop_message(stop_installed_daemon(image));
        std::lock_guard guard(run->lock);
        run->message = std::move(message);
        run->done = true;
    }).detach();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    for (;;) {
        {
            std::lock_guard guard(run->lock);
            if (run->done) co_return run->message;
        }
        // The result is checked before the deadline, so one that arrives in the last interval
        // still counts. Giving up does not end the command, which may finish later.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::string("the stop command did not finish within 30 seconds");
        timer.expires_after(kStopPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<std::expected<void, std::string>> uninstall_native(
    const InstallerSettings& settings) {
    auto dir = require_windows_install_dir(settings);
    if (!dir) co_return std::unexpected(to_string(dir.error()));
    const FixedDaemonPaths paths = fixed_paths_of(*dir);
    auto lock = acquire_install_lock(paths.daemon_dir);
    std::optional<std::string> lock_failure;
    if (!lock) {
        const std::string text = lock.error().text();
        // A busy lock means other work is in progress, so nothing is stopped or deleted. Other
        // lock failures are only noted, and the uninstall goes on without recovery.
        if (os::is_lock_busy_error(lock.error()))
            co_return std::unexpected(
                to_string(step_error("startup",
                                     "could not lock " + paths.daemon_dir.string() + " (" + text +
                                         "); an install, update or start of the daemon is running, "
                                         "wait for it to finish and try again",
                                     "")));
        lock_failure = "could not lock " + paths.daemon_dir.string() + " (" + text +
                       "), so recovery was skipped; an interrupted install, if any, is left for "
                       "the next install";
    }
    const auto stop = co_await run_stop_command(daemon_exe_path(paths.daemon_dir));
    std::optional<std::string> cleanup = lock_failure;
    // Needs the folder chain held by the lock. The call can also succeed without yielding a lock;
    // then this step is skipped and no message is left.
    if (lock && *lock) cleanup = remove_logon_launcher((*lock)->chain, paths);
    const auto launcher = launcher_script_path(paths);
    auto removed = remove_file_if_present(launcher);
    // Must come after the launcher cleanup, which uses the lock's chain. The error text was copied
    // earlier, so overwriting a failed result loses nothing.
    lock = std::optional<InstallLock>();  // released
    if (!removed)
        co_return std::unexpected(
            to_string(step_error("startup",
                                 "could not remove the launcher " + launcher.string() + " (" +
                                     removed.error().message + ")",
                                 "")));
    // One failure is reported: the launcher file first, then the stop, then the cleanup, so a
    // later one stays hidden behind an earlier one.
    if (stop) co_return std::unexpected(to_string(step_error("stop", *stop, "")));
    if (cleanup) co_return std::unexpected(to_string(step_error("startup", *cleanup, "")));
    co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> uninstall_local_daemon(InstallerContext context,
                                                                         std::string target_id) {
    auto target = co_await find_local_daemon_target(target_id);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto settings = resolve_installer_settings(context);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    if (auto available = require_target_available(*target); !available)
        co_return std::unexpected(format_daemon_download_error(available.error()));
    if (target->kind == LocalDaemonTargetKind::Wsl) {
        std::vector<std::string> args{"uninstall"};
        auto ran = co_await run_installer_script(*settings, *target, args);
        if (!ran) co_return std::unexpected(format_daemon_download_error(ran.error()));
        co_return std::expected<void, std::string>{};
    }
    co_return co_await uninstall_native(*settings);
}

}  // namespace tarvo::conn::localdaemon
