/*
 * Keeps the one current update operation in a shared store and runs its procedure on a separate
 * thread. Starting an operation stores its first snapshot under the store's lock, then launches
 * the thread. The procedure publishes later snapshots, which replace the stored one only while the
 * operation ids match. When the procedure ends, the thread checks the store once more and closes
 * an operation that has reached no final phase.
 */
#include "local_update.hpp"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <thread>

#include "appshell/app.hpp"

namespace tarvo::shell {
namespace {

using conn::localdaemon::LocalDaemonUpdatePhase;
using conn::localdaemon::next_update_snapshot;

// Used when the procedure threw; kStopped below is for one that returned without a final snapshot.
constexpr std::string_view kStoppedUnexpectedly =
    "the app stopped watching the update unexpectedly; look at the daemon's version again, and in tarvod.log";
constexpr std::string_view kStopped =
    "the app stopped watching the update; look at the daemon's version again, and in tarvod.log";

std::string not_started(std::string_view why) { return "the update could not be started (" + std::string(why) + ")"; }

}  // namespace

// The emit function holds the app by reference, so the app must outlive every copy of the
// publisher, including the one on the detached update thread.
UpdatePublisher app_update_publisher(appshell::App& app, std::shared_ptr<LocalUpdates> updates) {
    return {std::move(updates), [&app](std::string_view label, std::string_view event, std::string payload) {
                (void)app.emit_to_json(label, event, std::move(payload));
            }};
}

void publish_update_snapshot(const UpdatePublisher& publisher, const LocalDaemonUpdate& snapshot) {
    {
        // The lock covers only the store and is released before emitting, so a listener that reads
        // the current snapshot does not deadlock.
        std::lock_guard lock(publisher.updates->mutex);
        auto& stored = publisher.updates->snapshot;
        if (stored && stored->operation_id == snapshot.operation_id) stored = snapshot;
    }
    if (publisher.emit) publisher.emit("main", kLocalUpdateEvent, conn::localdaemon::serialize_update_snapshot(snapshot));
}

std::optional<LocalDaemonUpdate> current_update_snapshot(LocalUpdates& updates) {
    std::lock_guard lock(updates.mutex);
    return updates.snapshot;
}

LocalDaemonUpdate start_local_update(const UpdatePublisher& publisher, LocalUpdateProcedure procedure,
                                     const conn::localdaemon::RandomHex& random) {
    LocalDaemonUpdate snapshot;
    {
        std::lock_guard lock(publisher.updates->mutex);
        auto& stored = publisher.updates->snapshot;
        // The test and the store below share one lock, so two simultaneous callers cannot both
        // start an operation; the second gets the first one's snapshot.
        if (stored && !conn::localdaemon::is_final(stored->phase)) return *stored;
        snapshot.operation_id = conn::localdaemon::new_operation_id(random);
        stored = snapshot;
    }
    try {
        // The thread is detached and nobody joins it, so it gets its own copies of the snapshot
        // and publisher.
        std::thread(update_thread_main, snapshot, publisher, std::move(procedure)).detach();
    } catch (const std::system_error& failed) {
        // The operation is already stored as running. Without this final snapshot it would block
        // each later start.
        auto refused = next_update_snapshot(snapshot, LocalDaemonUpdatePhase::refused, not_started(failed.what()));
        publish_update_snapshot(publisher, refused);
        return refused;
    }
    return snapshot;
}

void update_thread_main(LocalDaemonUpdate snapshot, UpdatePublisher publisher, LocalUpdateProcedure procedure) {
    (void)::pthread_setname_np(::pthread_self(), kLocalUpdateThreadName);
    const std::string operation = snapshot.operation_id;
    bool unexpected = false;
    std::optional<boost::asio::io_context> runtime;
    try {
        runtime.emplace(1);
    } catch (const std::exception& failed) {
        publish_update_snapshot(publisher,
                                next_update_snapshot(snapshot, LocalDaemonUpdatePhase::refused, not_started(failed.what())));
    }
    if (runtime) {
        try {
            auto done = boost::asio::co_spawn(*runtime, procedure(snapshot, publisher), boost::asio::use_future);
            runtime->run();
            // Rethrows what the procedure threw, which the future has kept until now.
            done.get();
        } catch (...) {
            unexpected = true;
        }
        // Destroys what is still pending on the runtime before the store is judged, so no leftover
        // handler runs after the check.
        runtime.reset();
    }
    // The safety net: an operation of this thread still running is over now.
    std::optional<LocalDaemonUpdate> stored = current_update_snapshot(*publisher.updates);
    // A different operation id means that a newer operation owns the store, and this thread must
    // leave it alone.
    if (!stored || stored->operation_id != operation || conn::localdaemon::is_final(stored->phase)) return;
    publish_update_snapshot(publisher, next_update_snapshot(*stored, LocalDaemonUpdatePhase::recovery_required,
                                                            std::string(unexpected ? kStoppedUnexpectedly : kStopped)));
}

}  // namespace tarvo::shell
