/*
 * Installs a verified daemon image, starts it and keeps it only if the very process that was
 * started turns out to serve the port. `place_windows_daemon` carries one transaction through
 * staging, launcher registration, publishing and the start, and each failure is undone according
 * to how far it got. Once a process may exist, the files are put back only after that process is
 * confirmed stopped; otherwise they and the start marker stay as they are. The port check and the
 * answering check are separate, because an answer on the port does not tell whose it is.
 */
#include "localdaemon/native_install.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/time_limit.hpp"
#include "localdaemon/execution.hpp"
#include "localdaemon/installer_settings.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/ordinary_update.hpp"
#include "localdaemon/script.hpp"
#include "localdaemon/transaction/start_marker.hpp"
#include "os/process_start.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Result = std::expected<void, NativeInstallError>;
// Makes an awaited operation return its error code as a value, where plain `use_awaitable` would
// throw.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> pause(std::chrono::steady_clock::duration time) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(time);
    // The wait's error is dropped, so a cancelled timer just ends the pause early.
    co_await timer.async_wait(tuple_awaitable);
}

std::optional<tcp::endpoint> endpoint_of(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(address.substr(0, colon), error);
    if (error) return std::nullopt;
    try {
        return tcp::endpoint(ip,
                             static_cast<unsigned short>(std::stoul(address.substr(colon + 1))));
    } catch (...) {
        return std::nullopt;
    }
}

// Reduces the connect to a single error code, a value that `with_time_limit` can hand back. The
// socket is borrowed and must outlive the wait.
asio::awaitable<boost::system::error_code> connect_to(tcp::socket& socket, tcp::endpoint at) {
    auto [error] = co_await socket.async_connect(at, tuple_awaitable);
    co_return error;
}

// A log that can't be examined, such as one not yet created, counts as empty.
std::uint64_t log_length_or_zero(const std::filesystem::path& log) {
    struct stat facts {};
    return ::stat(log.c_str(), &facts) == 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
}

// For the endings where a process may still be alive: the sentence tells the user what was
// deliberately left in place.
std::string stop_sentence(std::string_view reason) {
    return "the exact started daemon could not be confirmed stopped (" + std::string(reason) +
           "); generation, launcher backup and start marker retained; no second start is permitted";
}

std::string something_else_answering(const std::string& address) {
    return "something else is answering on " + address +
           ", and the exact started daemon is not running; close the program using that port and "
           "try again";
}

// The readiness of an exact child that is ready: after the settle pause it must still be
// itself, running, and the one the execution status names. None, or the attempt's sentence.
asio::awaitable<std::optional<std::string>> confirm_answering_child(
    const ExactChild& child, const WindowsInstallPaths& paths, const StartTimings& timings) {
    // A child that loses the port to another program may take a moment to exit; the pause gives it
    // time to do so before it is judged.
    co_await pause(timings.settle_delay);
    auto running = check_exact_child_identity(child);
    if (!running) co_return "could not verify the exact started daemon (" + running.error() + ")";
    // The port answered but the child is gone, so the answer came from another program.
    if (!*running) co_return something_else_answering(timings.daemon_addr);
    const auto status = co_await windows_execution_status(fixed_paths_of(paths), daemon_port());
    auto ready = check_exact_child_readiness(status, child.identity.process_id);
    if (!ready) co_return "could not verify the exact started daemon (" + ready.error() + ")";
    // Asked a second time because the status query above suspends, and the child may have exited
    // in the meantime.
    running = check_exact_child_identity(child);
    if (!*ready || !running || !*running) co_return something_else_answering(timings.daemon_addr);
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<Result> check_daemon_port_free(std::string address,
                                               std::chrono::steady_clock::duration limit) {
    const auto refusal = [&] {
        return std::unexpected(step_error("running-daemon",
                                          "something is already listening on " + address +
                                              ", where the daemon runs; uninstall the daemon that "
                                              "is there, or close the program using that "
                                              "port, and try again",
                                          ""));
    };
    const auto at = endpoint_of(address);
    if (!at) co_return refusal();
    tcp::socket socket(co_await asio::this_coro::executor);
    // A short limit is raised to the floor: 500 ms becomes 3 seconds.
    auto connected = co_await async::with_time_limit(
        connect_to(socket, *at),
        std::max<std::chrono::steady_clock::duration>(limit, kPortCheckFloor));
    // Only an explicit refusal shows that nobody listens. A connection made, another error or no
    // result within the limit all count as a taken port, as does an address that can't be parsed.
    if (connected && *connected == asio::error::connection_refused) co_return Result{};
    co_return refusal();
}

asio::awaitable<Result> place_windows_daemon(WindowsInstallPaths paths, VerifiedDownload download,
                                             StartTimings timings, InstallEmitter emit,
                                             TerminateChild terminate) {
    if (!terminate) terminate = os::terminate_process;
    const FixedDaemonPaths fixed = fixed_paths_of(paths);
    // The launcher profile path, the start context and the Startup folder are checked before
    // anything is staged, so a failure here has nothing to undo.
    if (auto profile = check_launcher_profile_path(fixed))
        co_return std::unexpected(std::move(*profile));
    if (auto context = check_ordinary_start_context(paths); !context)
        co_return std::unexpected(step_error("start", std::move(context.error()), ""));
    if (auto chain = os::verify_held_folder_chain(paths.startup_dir); !chain)
        co_return std::unexpected(step_error("startup", chain.error().text(), ""));

    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Placing));
    auto transaction = prepare_transaction(fixed, download);
    if (!transaction) {
        const std::string text = to_string(transaction.error());
        co_return std::unexpected(
            blocked_daemon_error(paths.daemon_dir, os::SystemError{0, text}, text));
    }

    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Registering));
    auto application = application_executable_path();
    // Until the launcher is registered, a failure has only the transaction to undo, hence
    // `restore_after_failed_install` here and `restore` further down.
    if (!application)
        co_return std::unexpected(restore_after_failed_install(
            std::move(*transaction), step_error("startup", application.error().text(), "")));
    auto registration = register_logon_launcher(fixed, *application, *transaction);
    if (!registration)
        co_return std::unexpected(restore_after_failed_install(
            std::move(*transaction), step_error("startup", registration.error().text(), "")));
    // Moves the transaction away, so it can be called once and its result must be returned at
    // once.
    auto restore = [&](NativeInstallError error) {
        return std::unexpected(restore_generation_and_launcher(std::move(*transaction),
                                                               *registration, std::move(error)));
    };
    if (auto published = publish_transaction(*transaction); !published)
        co_return restore(step_error("copy", published.error().text(), ""));

    emit_install_stage(emit, InstallStage::of(InstallStage::Kind::Starting));
    // Checked before the start because a program already on the port would make the new daemon
    // fail or answer in its place. The files are already published here, so a taken port means a
    // full restore.
    if (auto free = co_await check_daemon_port_free(timings.daemon_addr, timings.probe_timeout);
        !free)
        co_return restore(std::move(free.error()));
    if (auto ready = prepare_published_start(*transaction); !ready)
        co_return restore(step_error("copy", ready.error().text(), ""));
    // Written before the process is created, so that an interrupted start leaves a trace. It goes
    // away only when the installation is finished or the previous state is back.
    auto marker = write_start_marker(paths.daemon_dir);
    if (!marker) co_return restore(step_error("start", marker.error().text(), ""));
    // Measured before the start, so the offset separates older log text from what this attempt
    // writes.
    const std::uint64_t log_offset = log_length_or_zero(paths.log_file);

    // The start attempt: its sentence, and the child when one was created.
    std::optional<std::string> sentence;
    // Stays empty unless a process was surely created; the failure path below decides by it
    // whether there is something to stop.
    std::optional<ExactChild> child;
    bool creation_uncertain = false;
    bool failed = true;
    {
        // Borrows the transaction by reference; the block ends the lease before the transaction is
        // moved on below.
        const StartupLease lease = std::cref(*transaction);
        auto outcome =
            co_await start_owned_daemon(lease, paths,
                                        ReadinessWaits{.deadline = timings.readiness_wait,
                                                       .poll = timings.probe_interval,
                                                       .confirm = timings.settle_delay});
        if (auto* not_built = std::get_if<StartNotBuilt>(&outcome)) {
            sentence = "could not directly start the daemon (" + not_built->error + ")";
        } else if (auto* not_created = std::get_if<StartNotCreated>(&outcome)) {
            sentence = "daemon creation is uncertain (" + not_created->error + ")";
            // A process may exist, yet there is no handle to stop it with, so the failure path
            // must not restore anything.
            creation_uncertain = true;
        } else {
            auto& started = std::get<StartStarted>(outcome);
            child = std::move(started.child);
            if (started.readiness_error) {
                sentence =
                    "the exact started daemon was not ready (" + *started.readiness_error + ")";
            } else {
                const auto address = endpoint_of(timings.daemon_addr);
                const auto deadline = std::chrono::steady_clock::now() + timings.answer_wait;
                bool answered = false;
                // Probes at least once, since the deadline is looked at only after a failed probe.
                // An address that can't be parsed skips the loop and leaves the attempt failed,
                // without a sentence.
                while (address) {
                    if ((answered = co_await probe_native_daemon(*address, timings.probe_timeout)))
                        break;
                    if (std::chrono::steady_clock::now() >= deadline) break;
                    co_await pause(timings.probe_interval);
                }
                if (answered) {
                    // An answer alone is not enough: the child must be confirmed as the one behind
                    // it.
                    sentence = co_await confirm_answering_child(*child, paths, timings);
                    failed = sentence.has_value();
                }
            }
        }
    }

    if (!failed) {
        // The daemon goes on as a child of this process; unless it is waited for when it exits, it
        // would stay behind as a zombie.
        os::reap_when_exited(child->identity.process_id);
        if (auto finished =
                finish_native_install(std::move(*transaction), *registration, std::move(*marker)))
            co_return std::unexpected(std::move(*finished));
        co_return Result{};
    }

    // This error is what the caller gets in the end; the steps below only append to it.
    NativeInstallError error = daemon_start_failure_error(paths, timings, log_offset, sentence);
    if (creation_uncertain)
        co_return std::unexpected(append_step_message(
            std::move(error), stop_sentence("creation did not return exact child evidence")));
    if (child) {
        // A returned value is the reason why the stop could not be confirmed. The transaction is
        // then not restored, since the process might still be running from the published files.
        auto stop = co_await terminate_exact_child(*child, timings.exit_wait, terminate);
        if (stop) {
            os::reap_when_exited(child->identity.process_id);
            co_return std::unexpected(append_step_message(std::move(error), stop_sentence(*stop)));
        }
        os::reap_when_exited(child->identity.process_id);
    }
    // Reached only when no process was created or the child is confirmed stopped.
    auto restored = restore_with_launcher(*registration, std::move(*transaction));
    if (!restored)
        co_return std::unexpected(append_step_message(
            std::move(error), "coherent generation/launcher restore is uncertain (" +
                                  to_string(restored.error()) + "); start marker retained"));
    // Comes last: if the restore fails, the marker has to survive it.
    if (auto deleted = os::delete_held_file(std::move(*marker)); !deleted)
        co_return std::unexpected(append_step_message(
            std::move(error),
            "could not clear stopped start marker (" + deleted.error().text() + ")"));
    co_return std::unexpected(std::move(error));
}

}  // namespace tarvo::conn::localdaemon
