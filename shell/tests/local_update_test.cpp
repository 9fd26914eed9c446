// The update thread and its snapshots with scripted procedures: one operation at a time, what
// is stored and what is emitted, and the safety net.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "local_update.hpp"

using namespace tarvo;
using shell::LocalDaemonUpdate;
using Phase = conn::localdaemon::LocalDaemonUpdatePhase;

namespace {

// A publisher whose emissions are recorded, with a wait for a condition on them.
struct Recorder {
    // Holds what is stored, while events below holds what is emitted; keeping the two apart lets a
    // test show that a snapshot went out without being stored.
    std::shared_ptr<shell::LocalUpdates> updates = std::make_shared<shell::LocalUpdates>();
    // Guards events and released, which the update thread and the test thread both touch.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> events;  // label, payload
    bool released = false;                                    // lets a waiting procedure end

    // The callback keeps a plain pointer to this recorder, so the recorder has to outlive each
    // emission of the operations started with it.
    shell::UpdatePublisher publisher() {
        return {updates, [this](std::string_view label, std::string_view event, std::string payload) {
                    EXPECT_EQ(event, "local-daemon-update");
                    std::lock_guard lock(mutex);
                    // The label arrives as a view and is copied into a string here, so the entry
                    // does not depend on the caller's buffer.
                    events.emplace_back(label, std::move(payload));
                    changed.notify_all();
                }};
    }
    // Waits (at most a minute) until `n` events were emitted.
    bool wait_for_events(std::size_t n) {
        // False means the minute ran out. Callers assert on the result before they index into
        // events, which could otherwise be too short.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return events.size() >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // Nothing sets this back to false, so a later operation with the same procedure passes
        // wait_released at once.
        released = true;
        changed.notify_all();
    }
    void wait_released() {
        std::unique_lock lock(mutex);
        // The result is dropped on purpose of the wait: after a minute without a release the
        // procedure carries on, so a failed test does not leave its thread blocked for good.
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
    }
};

// Asks the kernel for the name of the calling thread, so it has to be called from inside the
// procedure. Linux keeps at most 15 characters of a thread name, and "tarvo-local-upd" is exactly
// that long.
std::string thread_name() {
    std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

TEST(LocalUpdateThread, OneOperationAtATimeOnItsOwnThread) {
    Recorder recorder;
    EXPECT_EQ(shell::current_update_snapshot(*recorder.updates), std::nullopt) << "null before the first";
    // This counter and the name are written on the update thread without a lock. The test reads
    // them after wait_for_events, and the recorder's mutex, taken by the emission and then by the
    // wait, orders the two.
    int runs = 0;
    std::string name;
    shell::LocalUpdateProcedure waiting = [&](LocalDaemonUpdate snapshot,
                                              shell::UpdatePublisher publisher) -> boost::asio::awaitable<void> {
        ++runs;
        name = thread_name();
        recorder.wait_released();
        shell::publish_update_snapshot(publisher,
                                       conn::localdaemon::next_update_snapshot(snapshot, Phase::refused, "no"));
        co_return;
    };
    const auto first = shell::start_local_update(recorder.publisher(), waiting);
    // The first procedure cannot get past wait_released yet, so this call is sure to meet a
    // running operation.
    const auto second = shell::start_local_update(recorder.publisher(), waiting);
    EXPECT_EQ(first.revision, 1U);
    EXPECT_EQ(first.phase, Phase::checking);
    EXPECT_EQ(second, first) << "the running operation is answered";
    // Reading without the lock works here because nothing can be emitted before release().
    EXPECT_EQ(recorder.events.size(), 0U) << "the first snapshot is not emitted";
    recorder.release();
    ASSERT_TRUE(recorder.wait_for_events(1));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(name, "tarvo-local-upd");
    EXPECT_EQ(recorder.events[0].first, "main");
    // Revision 2 is the starting revision 1 raised once by next_update_snapshot; the operation id
    // stays the same.
    EXPECT_EQ(recorder.events[0].second,
              R"({"operationId":")" + first.operation_id + R"(","revision":2,"phase":"refused","message":"no"})");
    // Only the event was waited for, so this check counts on the snapshot being stored before it
    // is emitted.
    auto stored = shell::current_update_snapshot(*recorder.updates);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->phase, Phase::refused);

    // After "refused": a new operation with a new id at revision 1.
    const auto third = shell::start_local_update(recorder.publisher(), waiting);
    EXPECT_NE(third.operation_id, first.operation_id);
    EXPECT_EQ(third.revision, 1U);
    ASSERT_TRUE(recorder.wait_for_events(2));
    EXPECT_EQ(runs, 2);
}

TEST(LocalUpdateThread, APublicationOfAnotherOperationIsEmittedButNotStored) {
    Recorder recorder;
    const LocalDaemonUpdate current{.operation_id = "current", .revision = 3, .phase = Phase::starting};
    // Written directly, without starting an operation, so no update thread runs in this test.
    recorder.updates->snapshot = current;
    // The revision 9 is higher than the stored 3 and still does not win: the operation id decides
    // whether a snapshot is stored.
    const LocalDaemonUpdate late{.operation_id = "earlier", .revision = 9, .phase = Phase::complete};
    shell::publish_update_snapshot(recorder.publisher(), late);
    EXPECT_EQ(shell::current_update_snapshot(*recorder.updates), current);
    ASSERT_EQ(recorder.events.size(), 1U);
    EXPECT_EQ(recorder.events[0].second, conn::localdaemon::serialize_update_snapshot(late));
    // Same id as the stored snapshot and one revision further, so this one replaces it.
    const LocalDaemonUpdate newer{.operation_id = "current", .revision = 4, .phase = Phase::verifying};
    shell::publish_update_snapshot(recorder.publisher(), newer);
    EXPECT_EQ(shell::current_update_snapshot(*recorder.updates), newer);
    for (const auto& [label, payload] : recorder.events) EXPECT_EQ(label, "main");
}

TEST(LocalUpdateThread, TheSafetyNetEndsAnOperationLeftRunning) {
    struct Case {
        const char* what;
        bool throws;
        std::string message;
    } cases[] = {
        {"a thrown fault", true,
         "the app stopped watching the update unexpectedly; look at the daemon's version again, and in tarvod.log"},
        {"an early return", false,
         "the app stopped watching the update; look at the daemon's version again, and in tarvod.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        shell::LocalUpdateProcedure procedure = [&](LocalDaemonUpdate snapshot,
                                                    shell::UpdatePublisher publisher) -> boost::asio::awaitable<void> {
            // Leaves the operation in a phase that is not an end, which is what the safety net has
            // to notice once the procedure is over.
            shell::publish_update_snapshot(
                publisher, conn::localdaemon::next_update_snapshot(snapshot, Phase::shutting_down, std::nullopt));
            // The text "broken" appears in neither expected message; the user gets the fixed
            // sentence instead.
            if (c.throws) throw std::runtime_error("broken");
            co_return;
        };
        const auto started = shell::start_local_update(recorder.publisher(), procedure);
        // The procedure emits one event itself, so the second can come only from the safety net.
        // Waiting for it also keeps recorder and c, both captured by reference, alive long enough.
        ASSERT_TRUE(recorder.wait_for_events(2));
        auto stored = shell::current_update_snapshot(*recorder.updates);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->operation_id, started.operation_id);
        // Revision 1 at the start, 2 from the procedure's own publication, 3 from the safety net.
        EXPECT_EQ(stored->revision, 3U);
        EXPECT_EQ(stored->phase, Phase::recovery_required);
        EXPECT_EQ(stored->message, c.message);
        EXPECT_EQ(recorder.events[1].second, conn::localdaemon::serialize_update_snapshot(*stored));
    }
}

TEST(LocalUpdateThread, AFailingRandomSourceStillGivesDistinctIds) {
    Recorder recorder;
    const conn::localdaemon::RandomHex failing = [](std::size_t) {
        return std::expected<std::string, std::string>(std::unexpect, "the system random source failed");
    };
    // Ends at once with "refused", so the next start is free to open a new operation.
    shell::LocalUpdateProcedure refusing = [](LocalDaemonUpdate snapshot,
                                              shell::UpdatePublisher publisher) -> boost::asio::awaitable<void> {
        shell::publish_update_snapshot(publisher,
                                       conn::localdaemon::next_update_snapshot(snapshot, Phase::refused, "no"));
        co_return;
    };
    const auto first = shell::start_local_update(recorder.publisher(), refusing, failing);
    // Without this wait the second start could find the first operation still running and answer
    // it, and the two ids would be equal.
    ASSERT_TRUE(recorder.wait_for_events(1));
    const auto second = shell::start_local_update(recorder.publisher(), refusing, failing);
    ASSERT_TRUE(recorder.wait_for_events(2));
    // With no random text to use, the id begins with the process id and a dash; what follows must
    // still differ between two operations of one process.
    EXPECT_TRUE(first.operation_id.starts_with(std::to_string(::getpid()) + "-")) << first.operation_id;
    EXPECT_NE(first.operation_id, second.operation_id);
}
