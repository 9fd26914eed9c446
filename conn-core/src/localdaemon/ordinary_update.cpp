/*
 * Replaces the running daemon with a newer release and brings the previous generation back when a
 * failure's effect is known. run_ordinary_update does the checks, download and staging, then
 * writes the marker and sends the stop request. replace_and_start takes over once the old process
 * is gone and the port is free. The transaction and the marker are moved from step to step, so one
 * function owns them at a time and decides whether they are completed, restored or left. Process
 * identity is read again around the slow steps, because each wait gives a process time to exit or
 * be replaced.
 */
#include "localdaemon/ordinary_update.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_fetch.hpp"
#include "localdaemon/install_errors.hpp"
#include "localdaemon/release_feed.hpp"
#include "localdaemon/transaction/start_marker.hpp"
#include "os/process_start.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using Kind = ShutdownDelivery::Kind;

asio::awaitable<void> pause(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(time);
    co_await timer.async_wait(asio::use_awaitable);
}

// Only these codes count as proof that the daemon did not act on the request. Another failure, for
// instance 409 or 500, falls through to uncertain, because the stop may already have begun.
bool is_definite_refusal(long status) {
    return status == 400 || status == 403 || status == 404 || status == 405 || status == 415;
}

}  // namespace

// Setting post_body makes this fetch a POST. Redirects are capped at zero, so the stop request is
// not repeated to another address, and error bodies are kept so that a refusal is read under the
// same size limit as a success.
asio::awaitable<ShutdownDelivery> send_shutdown_request(ShutdownRequest request) {
    FetchRequest post{.url = std::move(request.url),
                      .profile = FetchProfile::update,
                      .time_limit = request.client.time_limit,
                      .max_bytes = kCapabilityLimit,
                      .extra_anchor_pem = request.client.extra_anchor_pem,
                      .max_redirects = 0,
                      .post_body = std::move(request.body),
                      .content_type = request.content_type,
                      .keep_error_body = true};
    auto got = co_await http_get(std::move(post));
    // A transport failure, or a body that could not be read within the bound.
    if (!got) co_return ShutdownDelivery{Kind::uncertain, got.error().text};
    // Tested before the general non-200 case, since 404 must become refused and not uncertain: the
    // caller undoes its staging and deletes the marker only for refused.
    if (is_definite_refusal(got->status))
        co_return ShutdownDelivery{Kind::refused, std::string(kDefiniteShutdownRefusal)};
    if (got->status != 200) co_return ShutdownDelivery{Kind::uncertain, std::string(kShutdownUncertain)};
    // A 200 alone is not acceptance. If the body is not an empty reply, something other than the
    // expected answer came back, so the result stays uncertain with the parser's text.
    if (auto empty = parse_empty_reply(got->body); !empty)
        co_return ShutdownDelivery{Kind::uncertain, std::move(empty.error())};
    co_return ShutdownDelivery{Kind::accepted, {}};
}

asio::awaitable<std::expected<void, std::string>> wait_for_outgoing_exit(const IdentifiedDaemon& outgoing,
                                                                        OutgoingExitWaits waits) {
    const auto deadline = std::chrono::steady_clock::now() + waits.deadline;
    for (;;) {
        // The creation time goes with the process handle, so a later process that reuses the
        // number is not mistaken for the outgoing daemon. The poll comes before the deadline test,
        // so even a zero deadline gets one look; the default of 30,000 ms at 25 ms pauses allows
        // at most about 1,200.
        auto exited = poll_exact_process_exit(outgoing.process, outgoing.creation_time);
        if (!exited) co_return std::unexpected(std::move(exited.error()));
        if (*exited) co_return std::expected<void, std::string>{};
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(std::string(kOutgoingExitUncertain));
        co_await pause(waits.poll);
    }
}

asio::awaitable<std::expected<void, std::string>> require_port_free_for_start(FixedDaemonPaths paths,
                                                                             std::uint16_t port) {
    const auto status = co_await windows_execution_status(std::move(paths), port);
    // Running, Elevated and Unknown are all refused alike: without proof that the port is free, a
    // second daemon must not be started.
    if (status.state != WindowsExecutionStatus::State::NotRunning)
        co_return std::unexpected(std::string(kPortNotFreeForStart));
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::optional<std::string>> terminate_exact_child(const ExactChild& child,
                                                                  std::chrono::milliseconds wait,
                                                                  TerminateChild terminate) {
    // An empty function selects the real termination; tests can pass their own.
    if (!terminate) terminate = os::terminate_process;
    if (auto context = check_ordinary_start_context(child.paths); !context) co_return context.error();
    auto running = check_exact_child_identity(child);
    if (!running) co_return running.error();
    // A child that has already exited counts as success, and no termination is sent.
    if (!*running) co_return std::nullopt;
    // Termination can fail merely because the child exited in between, so a failure is judged by a
    // fresh identity check: gone is success, unreadable gives that error, and only a child still
    // running reports the termination error.
    if (auto ended = terminate(child.process); !ended) {
        auto still = check_exact_child_identity(child);
        if (!still) co_return still.error();
        if (*still) co_return "could not terminate the exact child (" + ended.error().message + ")";
        co_return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // A successful termination call does not prove the exit, so the identity is polled until
        // the child is gone. With a wait of 5,000 ms and pauses of 25 ms that is about 200 polls
        // before kChildDidNotExit.
        auto alive = check_exact_child_identity(child);
        if (!alive) co_return alive.error();
        if (!*alive) co_return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) co_return std::string(kChildDidNotExit);
        co_await pause(std::chrono::milliseconds(25));
    }
}

namespace {

using Outcome = std::expected<HelperOutcome, os::IoError>;

os::IoError other(std::string text) { return os::IoError(os::IoErrorKind::other, std::move(text)); }

// The state one run carries from the stop request on.
struct Run {
    // A reference into the frame of run_ordinary_update, which awaits replace_and_start to its
    // end, so the setup outlives the run.
    const OrdinaryUpdateSetup& setup;
    FixedDaemonPaths paths;
    WindowsInstallPaths installer;
};

// The new generation published and started; the proof that exactly the started child serves.
asio::awaitable<std::expected<void, std::string>> confirm_incoming(const ExactChild& child, const Run& run) {
    using State = WindowsExecutionStatus::State;
    // The child's identity is checked on both sides of the status query. Without the second check
    // the child could exit during the query and still be confirmed by a status that is already out
    // of date.
    auto running = check_exact_child_identity(child);
    if (!running) co_return std::unexpected(std::move(running.error()));
    if (!*running) co_return std::unexpected(std::string(kIncomingReadinessChanged));
    const auto status = co_await windows_execution_status(run.paths, daemon_port());
    // These two states cannot tell who serves the port, so they are reported as uncertain and not
    // as a change.
    if (status.state == State::Elevated || status.state == State::Unknown)
        co_return std::unexpected(std::string(kListenerReadinessUncertain));
    running = check_exact_child_identity(child);
    if (!running) co_return std::unexpected(std::move(running.error()));
    // The listener must be this very child: if the child is process 700 and the status names 812,
    // another daemon holds the port and the start is not confirmed.
    if (status.state != State::Running || status.process_id != child.identity.process_id || !*running)
        co_return std::unexpected(std::string(kIncomingReadinessChanged));
    co_return std::expected<void, std::string>{};
}

// A started child that failed: ended, then the previous generation back; or, when it cannot be
// proven gone, the run stops with everything left for recovery.
asio::awaitable<Outcome> end_child_and_restore(const ExactChild& child, DaemonTransaction transaction,
                                               os::HeldFile marker, std::string reason, const Run& run) {
    // The old generation may be restored only after the child is proven gone; otherwise files
    // would be swapped under a live process that may still hold the port.
    auto problem = co_await terminate_exact_child(child, run.setup.termination_wait, run.setup.terminate);
    if (problem) {
        // The published generation (with its journal) and the marker stay for recovery.
        co_return std::unexpected(other(reason + "; exact incoming exit uncertain (" + *problem + ")"));
    }
    os::reap_when_exited(child.identity.process_id);
    co_return std::unexpected(co_await restore_and_restart_previous(std::move(transaction), std::move(marker),
                                                                    std::move(reason), run.paths, run.setup));
}

// Steps from the publish on, with the outgoing daemon gone and the port free.
asio::awaitable<Outcome> replace_and_start(DaemonTransaction transaction, os::HeldFile marker, const Run& run) {
    // Each call moves the transaction and the marker away, so a branch that uses it must return at
    // once and touch neither again.
    auto restore = [&](std::string reason) -> asio::awaitable<Outcome> {
        co_return std::unexpected(co_await restore_and_restart_previous(std::move(transaction), std::move(marker),
                                                                        std::move(reason), run.paths, run.setup));
    };
    // From here on the installed files may have changed, so each failure goes through an explicit
    // restore or, for a started child, through its termination first.
    if (auto published = publish_transaction(transaction); !published)
        co_return co_await restore(published.error().text());
    if (auto ready = prepare_published_start(transaction); !ready) co_return co_await restore(ready.error().text());
    std::optional<ExactChild> child;
    {
        // The lease only borrows the transaction, which therefore stays held by this frame while
        // the child starts, and is still here to be restored or completed afterwards.
        auto outcome = co_await start_owned_daemon(StartupLease(std::cref(transaction)), run.installer,
                                                   run.setup.readiness, {}, run.setup.create);
        if (auto* not_built = std::get_if<StartNotBuilt>(&outcome)) co_return co_await restore(not_built->error);
        // A creation that failed gave no process id: no process of it exists.
        if (auto* not_created = std::get_if<StartNotCreated>(&outcome))
            co_return co_await restore(not_created->error);
        auto& started = std::get<StartStarted>(outcome);
        // Taken out of the outcome, which ends with this block, because the confirmation and the
        // reaping below still need the child.
        child = std::move(started.child);
        if (started.readiness_error)
            co_return co_await end_child_and_restore(*child, std::move(transaction), std::move(marker),
                                                     std::move(*started.readiness_error), run);
    }
    // Readiness was reported by the start itself; this is an independent second proof, made just
    // before the step that gives up the way back.
    if (auto confirmed = co_await confirm_incoming(*child, run); !confirmed)
        co_return co_await end_child_and_restore(*child, std::move(transaction), std::move(marker),
                                                 std::move(confirmed.error()), run);
    // The new daemon runs on; this side only collects its exit should it end while we live.
    os::reap_when_exited(child->identity.process_id);
    // Completion comes only after the confirmation, since the transaction is consumed here and the
    // previous generation can no longer be restored by this run. A failure from here on is
    // returned without ending the new daemon.
    if (auto completed = complete_and_release_transaction(std::move(transaction)); !completed)
        co_return std::unexpected(other(to_string(completed.error())));
    // The marker goes last, so that a run stopped before this point leaves it in place for
    // recovery.
    if (auto deleted = os::delete_held_file(std::move(marker)); !deleted) co_return std::unexpected(deleted.error());
    co_return HelperOutcome::done;
}

}  // namespace

// The order is fixed: restore the files, release the lock, prove the port free, delete the marker,
// then start. A step that fails ends the sequence, so no daemon is started over an uncertain
// restore or an occupied port, and in both of those cases the marker file stays.
asio::awaitable<os::IoError> restore_and_restart_previous(DaemonTransaction transaction, os::HeldFile marker,
                                                          std::string reason, FixedDaemonPaths paths,
                                                          const OrdinaryUpdateSetup& setup) {
    {
        auto restored = restore_transaction(transaction);
        // Released here, whatever the restore did: the start below takes the install lock itself.
        DaemonTransaction released(std::move(transaction));
        if (!restored) co_return other(reason + "; rollback uncertain (" + restored.error().text() + ")");
    }
    if (auto free = co_await require_port_free_for_start(paths, daemon_port()); !free)
        co_return other(std::move(free.error()));
    if (auto deleted = os::delete_held_file(std::move(marker)); !deleted) co_return deleted.error();
    auto started = co_await run_ordinary_start(paths, setup.readiness, {}, setup.create);
    if (!started) co_return other(reason + "; old generation restored, restart refused (" + started.error() + ")");
    // An error even though the daemon serves again, because the update did not happen. With the
    // reason "exact incoming readiness changed" the text reads "exact incoming readiness changed;
    // old generation restored and started".
    co_return other(reason + "; old generation restored and started");
}

namespace {

// The run's daemon release: its version, this platform's asset and the downloaded image.
struct Release {
    std::string version;
    Asset asset;
    std::string image;
};

// The feed and the download, each over the update client: no proxy, no redirects, bounded.
asio::awaitable<std::expected<Release, os::IoError>> fetch_release(const ReleaseSource& source) {
    // The version and the asset come from the feed, and the image is then read from that asset's
    // address under its own time and size limits. The image is still unverified when it is
    // returned.
    auto offered = co_await fetch_offered_daemon(source);
    if (!offered) co_return std::unexpected(offered.error());
    auto download_client = build_update_client(kDaemonDownloadTimeLimit);
    if (!download_client) co_return std::unexpected(download_client.error());
    download_client->extra_anchor_pem = source.extra_anchor_pem;
    auto image = co_await read_bounded_body(*download_client, offered->asset.url, kDaemonDownloadLimit);
    if (!image) co_return std::unexpected(image.error());
    // The body of any other status is not the image, so it is dropped here before it can reach
    // verification.
    if (image->status != 200) co_return std::unexpected(other("daemon download refused"));
    co_return Release{std::move(offered->version), std::move(offered->asset), std::move(image->body)};
}

// The release strictly newer than the outgoing daemon and not older than the floor.
std::expected<void, os::IoError> check_release_order(std::string_view release, std::string_view outgoing,
                                                     std::string_view floor) {
    auto offered = parse_release_version(release);
    if (!offered) return std::unexpected(offered.error());
    auto running = parse_release_version(outgoing);
    if (!running) return std::unexpected(running.error());
    auto lowest = parse_release_version(floor);
    if (!lowest) return std::unexpected(lowest.error());
    // Both bounds must hold. With 1.4.0 running and a floor of 1.5.0, release 1.4.5 is newer but
    // below the floor and is refused; 1.5.0 passes, since equality is allowed for the floor.
    // Release 1.4.0 is refused whatever the floor, because it is not strictly newer.
    if (!(*offered > *running) || *offered < *lowest) return std::unexpected(other(std::string(kNotNewer)));
    return {};
}

}  // namespace

// Everything up to the marker leaves the outgoing daemon running, so an early return there needs
// no restart. The stop request is the turning point: its three results decide whether the run
// stops, undoes its staging or goes on to replace the daemon.
asio::awaitable<std::expected<HelperOutcome, os::IoError>> run_ordinary_update(std::string floor,
                                                                               OrdinaryUpdateSetup setup) {
    if (auto job = check_not_in_job(setup.job); !job) co_return std::unexpected(job.error());
    if (auto token = check_ordinary_process_token(); !token) co_return std::unexpected(other(token.error()));
    auto fixed = fixed_daemon_paths();
    if (!fixed) co_return std::unexpected(other(fixed.error()));
    auto endpoint = coordinator_endpoint();
    if (!endpoint) co_return std::unexpected(endpoint.error());
    // Parsed here only to reject a malformed floor before anything is downloaded; the comparison
    // parses it again.
    if (auto lowest = parse_release_version(floor); !lowest) co_return std::unexpected(lowest.error());
    if (auto job = check_not_in_job(setup.job); !job) co_return std::unexpected(job.error());
    if (auto startup = check_update_startup_folder(*fixed); !startup) co_return std::unexpected(startup.error());

    auto outgoing = locate_outgoing_daemon(*fixed);
    if (!outgoing) co_return std::unexpected(outgoing.error());
    // Run after each network exchange and again after staging, so that the process asked to stop
    // is still the one first located.
    auto recheck = [&]() { return check_exact_outgoing_daemon(*outgoing); };
    if (auto same = recheck(); !same) co_return std::unexpected(same.error());
    auto capability = co_await query_coordinator_capability(*endpoint);
    if (!capability) co_return std::unexpected(capability.error());
    // Without a coordinator there is no one to ask for a stop, so the run ends normally before the
    // download.
    if (!*capability) co_return HelperOutcome::no_coordinator;
    // The answer came from an endpoint, not from a known process. Its pid must equal the located
    // one, or the stop request would reach a different daemon than the one whose exit is awaited.
    if ((*capability)->coordinator != 1 || (*capability)->pid == 0 || (*capability)->pid != outgoing->process_id)
        co_return std::unexpected(other(std::string(kCapabilityMismatch)));
    if (auto same = recheck(); !same) co_return std::unexpected(same.error());

    auto release = co_await fetch_release(setup.source);
    if (!release) co_return std::unexpected(release.error());
    // The running version is the one the coordinator reported, tied to the located process by the
    // pid check above.
    if (auto order = check_release_order(release->version, (*capability)->version, floor); !order)
        co_return std::unexpected(order.error());
    // Nothing downloaded is placed, let alone run, before its signature and provenance hold.
    auto provenance = verify_daemon_download_io(byte_span(release->image), release->asset, release->version, floor,
                                                setup.source.signing_key_text);
    if (!provenance) co_return std::unexpected(provenance.error());
    if (auto same = recheck(); !same) co_return std::unexpected(same.error());

    // The transaction is given a view of the image, whose bytes stay owned by release in this
    // frame.
    auto transaction = prepare_transaction(
        *fixed, VerifiedDownload{byte_span(release->image), release->asset.signature, std::move(*provenance)});
    if (!transaction) co_return std::unexpected(other(to_string(transaction.error())));
    // Built before the marker is written, so a request that cannot be built leaves no marker
    // behind.
    auto shutdown = build_shutdown_request(*endpoint, outgoing->process_id);
    if (!shutdown) co_return std::unexpected(shutdown.error());
    if (auto same = recheck(); !same) co_return std::unexpected(same.error());
    if (auto job = check_not_in_job(setup.job); !job) co_return std::unexpected(job.error());

    // Written before the request goes out, so the marker already exists at the moment the daemon
    // may stop.
    auto marker = write_start_marker(fixed->daemon_dir);
    if (!marker) co_return std::unexpected(marker.error());
    const ShutdownDelivery delivery = co_await send_shutdown_request(std::move(*shutdown));
    // Until the publish, dropping the transaction undoes it; dropping the marker's handle
    // leaves the file.
    switch (delivery.kind) {
        case ShutdownDelivery::Kind::uncertain:
            // The daemon may or may not be stopping, so nothing is started and the marker file
            // stays.
            co_return std::unexpected(other(delivery.text));
        case ShutdownDelivery::Kind::refused: {
            // The refusal is trusted only while the same process still runs; then the staging is
            // undone explicitly, so that its errors are reported, and the marker is removed.
            if (auto same = recheck(); !same) co_return std::unexpected(same.error());
            if (auto restored = restore_and_release_transaction(std::move(*transaction)); !restored)
                co_return std::unexpected(other(to_string(restored.error())));
            if (auto deleted = os::delete_held_file(std::move(*marker)); !deleted)
                co_return std::unexpected(deleted.error());
            co_return std::unexpected(other(delivery.text));
        }
        case ShutdownDelivery::Kind::accepted:
            break;
    }
    // Acceptance is only a promise to stop. The exit is awaited first and the port checked next,
    // because another process could be listening even after the old one is gone.
    if (auto left = co_await wait_for_outgoing_exit(*outgoing, setup.outgoing_exit); !left)
        co_return std::unexpected(other(std::move(left.error())));
    if (auto free = co_await require_port_free_for_start(*fixed, daemon_port()); !free)
        co_return std::unexpected(other(std::move(free.error())));
    const Run run{setup, *fixed, WindowsInstallPaths{fixed->daemon_dir, fixed->log_file, fixed->startup_dir}};
    co_return co_await replace_and_start(std::move(*transaction), std::move(*marker), run);
}

}  // namespace tarvo::conn::localdaemon
