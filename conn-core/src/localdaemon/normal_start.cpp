/*
 * Starts the daemon as a detached process and waits until that same process is reported as the
 * running one. The command is built only after the process token, the folder paths and the startup
 * lease on the image have been checked, so those failures come back before a process exists. Each
 * polling round then confirms the child's identity before asking the status reader, and a good
 * answer must hold again after a confirming pause. The outcome separates a command that was not
 * built, a process that was not created, and a started child with or without a readiness error.
 */
#include "localdaemon/normal_start.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "localdaemon/installer_settings.hpp"
#include "os/process_start.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using State = WindowsExecutionStatus::State;

// The parts of a path as text: either separator, empty and "." parts dropped.
std::vector<std::string> path_parts(const std::filesystem::path& path) {
    // "/srv//tarvo/./bin/" gives srv, tarvo and bin. A ".." part is kept as it is, not resolved.
    std::vector<std::string> parts;
    const std::string text = path.string();
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    };
    for (char c : text) {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    // The last part may have no separator after it, so it is added here.
    flush();
    return parts;
}

// Stops at one character, so "///" becomes "/" and a root path does not turn into an empty one.
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// Suspends only this coroutine; the thread stays free for other work on the executor.
asio::awaitable<void> pause(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(time);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

bool is_network_path(std::string_view path) {
    if (!path.starts_with("\\\\")) return false;
    // "\\server\share" is a network path, while "\\?\C:\x" is a local drive in verbatim form, with
    // the colon at index 5. "\\?\UNC\server" has "N" there and so still counts as network. The
    // size test comes first to keep index 5 in range.
    const bool verbatim_drive =
        path.size() >= 6 && path[2] == '?' && path[3] == '\\' && path[5] == ':';
    return !verbatim_drive;
}

// Splitting drops leading separators, so "/a/b" and "a/b" have equal parts; the rooted test keeps
// them apart. The comparison is on text alone and does not follow links.
bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const bool a_rooted = !a.empty() && (a.string().front() == '/' || a.string().front() == '\\');
    const bool b_rooted = !b.empty() && (b.string().front() == '/' || b.string().front() == '\\');
    return a_rooted == b_rooted && path_parts(a) == path_parts(b);
}

FixedDaemonPaths fixed_paths_of(const WindowsInstallPaths& paths) {
    return FixedDaemonPaths{paths.daemon_dir, paths.log_file, paths.startup_dir};
}

std::expected<void, std::string> check_startup_folder(const WindowsInstallPaths& installer,
                                                      const FixedDaemonPaths& fixed) {
    if (is_network_path(installer.startup_dir.string()) ||
        is_network_path(fixed.startup_dir.string()))
        return std::unexpected(std::string(kStartupOnNetworkShare));
    // These two paths are compared by parts, so a doubled separator inside them is forgiven. The
    // startup folder below is compared as text, where "/x//s" and "/x/s" differ.
    if (!same_install_path(installer.daemon_dir, fixed.daemon_dir) ||
        !same_install_path(installer.log_file, fixed.log_file))
        return std::unexpected(std::string(kFixedPathsDiffer));
    // Folder names are case-sensitive here: only trailing separators are forgiven.
    const std::string standard = without_trailing_separators(fixed.startup_dir.string());
    const std::string given = without_trailing_separators(installer.startup_dir.string());
    if (standard != given)
        return std::unexpected(
            "the autostart folder is redirected to " + standard + ", not the standard " + given +
            "; a launcher placed there would never run, so move the autostart folder back to "
            "its standard location and install again");
    return {};
}

std::expected<void, std::string> check_ordinary_start_context(
    const WindowsInstallPaths& installer) {
    if (auto token = check_ordinary_process_token(); !token) return token;
    auto fixed = fixed_daemon_paths();
    if (!fixed) return std::unexpected(std::move(fixed.error()));
    return check_startup_folder(installer, *fixed);
}

std::expected<void, NativeInstallError> require_start_context_step(
    const WindowsInstallPaths& installer) {
    auto context = check_ordinary_start_context(installer);
    if (!context) return std::unexpected(step_error("start", std::move(context.error()), ""));
    return {};
}

// The context is checked again for every command, and the lease must be bound to the very image
// that will be run. The log is opened last, so a refused start does not touch it.
std::expected<DaemonCommand, std::string> build_daemon_command(const WindowsInstallPaths& installer,
                                                               const StartupLease& lease) {
    if (auto context = check_ordinary_start_context(installer); !context)
        return std::unexpected(std::move(context.error()));
    const auto image = daemon_exe_path(installer.daemon_dir);
    if (auto bound = verify_startup_lease(lease, image); !bound)
        return std::unexpected(bound.error().text());
    // The state file and the pki folder sit next to the daemon folder, in its parent. A bare name
    // has an empty parent and "/" is its own parent, so both are refused.
    const auto state = installer.daemon_dir.parent_path();
    if (state.empty() || state == installer.daemon_dir)
        return std::unexpected(std::string(kMissingFixedProfile));
    auto log = os::open_log_for_append(installer.log_file);
    if (!log) return std::unexpected(log.error().text());
    DaemonCommand command{
        .program = image,
        .args = {"-addr", "127.0.0.1:" + std::to_string(daemon_port()), "-state",
                 (state / "state.json").string(), "-pki", (state / "pki").string()},
        .working_dir = "/",
        .log = std::move(*log),
    };
    return command;
}

// Gives three answers: true while the child runs, false once it has exited, and an error when it
// can no longer be identified.
std::expected<bool, std::string> check_exact_child_identity(const ExactChild& child) {
    if (!child.identity_known) return std::unexpected(std::string(kIdentityUnknownOrChanged));
    auto now = query_exact_child_identity(child.process, child.identity.process_id);
    if (!now) return std::unexpected(std::string(kIdentityUnknownOrChanged));
    // A process number can be reused after an exit, so the creation time must match as well.
    if (now->process_id != child.identity.process_id ||
        now->creation_time != child.identity.creation_time)
        return std::unexpected(std::string(kIdentityUnknownOrChanged));
    auto exited = os::process_exited(child.process);
    if (!exited) return std::unexpected(exited.error().message);
    return !*exited;
}

// An unknown state is an error here, whereas the polling in start_owned_daemon treats it as not
// ready yet and asks again.
std::expected<bool, std::string> check_exact_child_readiness(const WindowsExecutionStatus& status,
                                                             std::uint32_t child_pid) {
    if (status.state == State::Unknown)
        return std::unexpected(std::string(kListenerReadinessUncertain));
    return status.state == State::Running && status.process_id == child_pid;
}

asio::awaitable<StartOutcome> start_owned_daemon(const StartupLease& lease,
                                                 WindowsInstallPaths installer,
                                                 ReadinessWaits waits, StatusReader status) {
    auto command = build_daemon_command(installer, lease);
    if (!command) co_return StartNotBuilt{std::move(command.error())};
    auto output = os::duplicate_held_handle(command->log);
    if (!output) co_return StartNotBuilt{output.error().text()};
    // Must stay alive past the start call, which is given only the raw descriptor number.
    const os::UniqueFd log_fd = std::move(*output);
    auto created = os::start_detached(os::DetachedStart{.program = command->program,
                                                        .args = command->args,
                                                        .working_dir = command->working_dir,
                                                        .output_fd = log_fd.get()});
    // Fixed once, right after the start call, so time spent in status queries counts against it as
    // well as the pauses.
    const auto deadline = std::chrono::steady_clock::now() + waits.deadline;
    if (!created) co_return StartNotCreated{created.error().message};
    // Read before the child is moved into the result below.
    const auto pid = created->id();
    auto identity = query_exact_child_identity(*created, pid);
    StartStarted started{capture_exact_child(std::move(*created), identity, installer),
                         std::nullopt};
    if (!status) {
        // The paths are copied into the closure, and the closure lives in this coroutine's frame,
        // so both remain valid while the query is suspended.
        status = [paths = fixed_paths_of(installer)]() -> asio::awaitable<WindowsExecutionStatus> {
            co_return co_await windows_execution_status(paths, daemon_port());
        };
    }
    // The process number must match too, so another daemon that is already running does not pass
    // for this child.
    auto ready_now = [&](const WindowsExecutionStatus& s) {
        return s.state == State::Running && s.process_id == started.child.identity.process_id;
    };
    for (;;) {
        // Checked before the status, so a child that exits early is reported at once and not at
        // the deadline.
        auto running = check_exact_child_identity(started.child);
        if (!running) {
            started.readiness_error = std::move(running.error());
            co_return started;
        }
        if (!*running) {
            started.readiness_error = std::string(kExitedBeforeReadiness);
            co_return started;
        }
        if (ready_now(co_await status())) break;
        // Tested after the status query, so even a deadline of zero allows one attempt.
        if (std::chrono::steady_clock::now() >= deadline) {
            started.readiness_error = std::string(kReadinessUncertain);
            co_return started;
        }
        co_await pause(waits.poll);
    }
    co_await pause(waits.confirm);
    // The status is read before the identity, so the child is confirmed alive after the answer
    // that names it. The child is returned in every case, and this function does not stop it when
    // readiness fails.
    const auto again = co_await status();
    auto running = check_exact_child_identity(started.child);
    if (!running)
        started.readiness_error = std::move(running.error());
    else if (!*running || !ready_now(again))
        started.readiness_error = std::string(kReadinessChanged);
    co_return started;
}

}  // namespace tarvo::conn::localdaemon
